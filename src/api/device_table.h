// The device table and the dispatch every export goes through.
//
// An export selects its entry by index, checks the caller's pointers, and runs exactly one
// operation of that entry. An index outside the table, or a NULL pointer the operation
// would use, returns the export's failure value without touching the instrument; nothing
// thrown inside an operation crosses the C boundary.
#pragma once

#include <exception>
#include <initializer_list>

#include "bertkit/bertkit.h"
#include "device/device.h"

namespace bertkit {

inline constexpr int kDeviceCount = 32;

DODodi_VAZ* device_at(int index);  // nullptr outside 0..kDeviceCount-1

// Runs `op` on the entry at `index`, or returns `failure` when there is none or `op`
// throws. Byte-indexed exports pass the low 8 bits of their index; APIMonitor and
// APIQuickSettings pass their whole signed 32-bit index. Each run is one export call of
// the session: its last-error text starts empty, and after a time-out its remaining
// exchanges fail at once.
template <class R, class F>
R dispatch(int index, R failure, F&& op) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return failure;
  d->Hw.begin_call();
  try {
    return op(*d);
  } catch (...) {
    return failure;
  }
}

inline bool all_set(std::initializer_list<const void*> pointers) {
  for (const void* p : pointers)
    if (p == nullptr) return false;
  return true;
}

}  // namespace bertkit
