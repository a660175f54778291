// The platform's default global memory and process services; implemented
// once per platform (posix/, win32/).
#pragma once

#include "platform/global_memory.h"
#include "platform/process_services.h"

namespace tolvane::platform {

GlobalMemory& defaultGlobalMemory();
ProcessServices& defaultProcessServices();

}  // namespace tolvane::platform
