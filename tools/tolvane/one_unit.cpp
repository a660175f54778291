// Running a command as one unit of the hive in use.
#include "one_unit.h"

#include <tolvane/tolvane.h>

#include <exception>

#include "admin/access/hive_access.h"
#include "errors.h"

namespace tolvane::tool {

void runAsOneUnit(const std::string& subject, const std::function<void()>& body) {
  std::exception_ptr failure;
  const int32_t rc = admin::inOneUnit([&]() -> int32_t {
    failure = nullptr;  // a unit run again starts afresh
    try {
      body();
    } catch (...) {
      failure = std::current_exception();
      return TVERR_WRITE_FAILED;  // rolls the unit back
    }
    return 0;
  });
  if (failure) std::rethrow_exception(failure);
  check(rc, subject);
}

}  // namespace tolvane::tool
