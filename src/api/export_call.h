// How every export runs: inside the atomic call scope, on the loaded
// library's manager, with nothing thrown across the C boundary.
#pragma once

#include "manager/library_app.h"
#include "registry/call_scope.h"

namespace tolvane::api {

template <class F>
inline int32_t exportCall(F&& op) {
  return registry::runAtomic([&]() -> int32_t { return op(manager::theManager()); });
}

// A 32-bit value crosses the boundary as a signed number and is stored as
// the same four bytes.
inline uint32_t bits(int32_t v) {
  return static_cast<uint32_t>(v);
}
inline uint32_t* bits(int32_t* p) {
  return reinterpret_cast<uint32_t*>(p);
}

}  // namespace tolvane::api
