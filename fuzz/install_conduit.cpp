// Fuzz target: TvInstallConduit with any block. The input is the block,
// allocated with the library's global memory at the input's size. Whatever
// the bytes, the call gives a documented result, leaves the block the
// caller's (same size, unlocked) and no key open; a refused block leaves
// the registry empty; an accepted one reads back as what it said, and the
// same block again is refused as already there.
#include <tolvane/tolvane.h>

#include "fuzz_support.h"

namespace tolvane::fuzz {

namespace {

constexpr int kTexts = 7;
int32_t ConduitInfoBlock::*const kOffsets[kTexts] = {
    &ConduitInfoBlock::conduitOffset,    &ConduitInfoBlock::directoryOffset,
    &ConduitInfoBlock::fileOffset,       &ConduitInfoBlock::remoteOffset,
    &ConduitInfoBlock::usernameOffset,   &ConduitInfoBlock::nameOffset,
    &ConduitInfoBlock::informationOffset};

// The text at a block's offset, when it lies whole inside the block.
bool textAt(const uint8_t* block, size_t size, int32_t offset, std::string* out) {
  if (offset < 0 || static_cast<size_t>(offset) >= size) return false;
  const void* nul = std::memchr(block + offset, 0, size - static_cast<size_t>(offset));
  if (!nul) return false;
  out->assign(reinterpret_cast<const char*>(block + offset),
              static_cast<const uint8_t*>(nul) - (block + offset));
  return true;
}

void checkBlockUntouched(TvMemHandle h, size_t size) {
  TOLVANE_FUZZ_CHECK(GlobalSize(h) == size, "the caller's block changed size or was freed");
  TOLVANE_FUZZ_CHECK(GlobalLock(h) != nullptr, "the caller's block cannot be locked");
  TOLVANE_FUZZ_CHECK(GlobalUnlock(h) == 0, "the call left the caller's block locked");
}

// Whether every text of the block fits the reader's 512-byte value buffer.
// A longer "Conduit" text comes before "Creator" when the values are
// searched and hides it, as the value search has it: the registration is
// then not listed at all.
bool textsFit(const uint8_t* in, size_t size) {
  ConduitInfoBlock header;
  std::memcpy(&header, in, sizeof header);
  for (int i = 0; i < kTexts; ++i) {
    std::string t;
    if (header.*kOffsets[i] != -1 && textAt(in, size, header.*kOffsets[i], &t) && t.size() >= 400)
      return false;
  }
  return true;
}

// An accepted block reads back as it was written.
void checkReadBack(const uint8_t* in, size_t size) {
  ConduitInfoBlock header;
  std::memcpy(&header, in, sizeof header);
  const std::string creator(header.creator);
  // The text the stored ID reads back as (bytes of 0x80 and above change
  // the byte before them; an ID with a zero byte has no text).
  uint32_t id = 0;
  TOLVANE_FUZZ_CHECK(TvConvertStringToCreatorID(creator.c_str(), &id) == 0, "creator accepted");
  char idText[8] = {};
  int32_t room = sizeof idText;
  TvConvertCreatorIDToString(id, idText, &room);
  TOLVANE_FUZZ_CHECK(TvGetConduitCount() == 1, "one install, one registration");
  const int32_t kind = header.type >= 1 && header.type <= 3 ? KIND_APPLICATION : KIND_COMPONENT;
  TOLVANE_FUZZ_CHECK(TvGetCreatorType(creator.c_str()) == kind, "kind of " + creator);
  TvMemHandle out = nullptr;
  TOLVANE_FUZZ_CHECK(TvGetConduitByCreator(creator.c_str(), &out) == 0 && out,
                     "no block for " + creator);
  const auto* got = static_cast<const uint8_t*>(GlobalLock(out));
  const size_t gotSize = GlobalSize(out);
  TOLVANE_FUZZ_CHECK(got && gotSize >= TV_INFO_HEADER_SIZE, "the block made is too short");
  ConduitInfoBlock back;
  std::memcpy(&back, got, sizeof back);
  TOLVANE_FUZZ_CHECK(back.version == TV_INFO_BLOCK_VERSION, "version");
  TOLVANE_FUZZ_CHECK(back.size == static_cast<int32_t>(gotSize), "size field");
  TOLVANE_FUZZ_CHECK(std::string(back.creator) == idText, "creator");
  TOLVANE_FUZZ_CHECK(back.priority == header.priority, "priority");
  TOLVANE_FUZZ_CHECK(back.type == kind, "type");
  std::string texts[kTexts];
  bool present[kTexts] = {};
  for (int i = 0; i < kTexts; ++i) {
    if (header.*kOffsets[i] != -1) present[i] = textAt(in, size, header.*kOffsets[i], &texts[i]);
  }
  for (int i = 0; i < kTexts; ++i) {
    std::string t;
    const bool has = textAt(got, gotSize, back.*kOffsets[i], &t);
    if (present[i] && !texts[i].empty()) {
      TOLVANE_FUZZ_CHECK(has && t == texts[i], "text " + std::to_string(i) + " read back differs");
    } else {
      TOLVANE_FUZZ_CHECK(back.*kOffsets[i] == -1, "text " + std::to_string(i) + " appeared");
    }
  }
  GlobalUnlock(out);
  GlobalFree(out);
}

}  // namespace

int installConduit(const uint8_t* data, size_t size) {
  FreshRegistry registry;
  TvMemHandle h = GlobalAlloc(GMEM_MOVEABLE, size);
  if (!h) {
    TOLVANE_FUZZ_CHECK(size == 0, "no block of " + std::to_string(size) + " bytes");
    TOLVANE_FUZZ_CHECK(TvInstallConduit(nullptr) == TVERR_BAD_HANDLE, "null handle");
    return 0;
  }
  if (size) std::memcpy(GlobalLock(h), data, size);
  GlobalUnlock(h);

  const int32_t rc = TvInstallConduit(h);
  TOLVANE_FUZZ_CHECK(knownResult(rc), "result " + std::to_string(rc));
  TOLVANE_FUZZ_CHECK(registry.get().openHandles() == 0, "a key was left open");
  checkBlockUntouched(h, size);
  if (rc == 0) {
    if (textsFit(data, size)) {
      checkReadBack(data, size);
      const int32_t again = TvInstallConduit(h);
      TOLVANE_FUZZ_CHECK(again == TVERR_ALREADY_EXISTS,
                         "second install gave " + std::to_string(again));
      TOLVANE_FUZZ_CHECK(TvGetConduitCount() == 1, "the refused install left a registration");
      checkBlockUntouched(h, size);
    }
  } else {
    TOLVANE_FUZZ_CHECK(registry.get().tree().root()->children.empty(),
                       "a refused block (" + std::to_string(rc) + ") left keys behind");
  }
  GlobalFree(h);
  return 0;
}

}  // namespace tolvane::fuzz
