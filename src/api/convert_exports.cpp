// The two exported creator ID conversions. They touch no registry and run
// without a call scope.
#include <tolvane/tolvane.h>

#include "creator/creator_id.h"

extern "C" TVEXPORT int32_t TVAPI TvConvertCreatorIDToString(uint32_t creator, char* buffer,
                                                             int32_t* size) {
  return tolvane::creator::creatorIdToText(creator, buffer, size);
}

extern "C" TVEXPORT int32_t TVAPI TvConvertStringToCreatorID(const char* text, uint32_t* result) {
  return tolvane::creator::textToCreatorId(text, result);
}
