// The one view of the simulator's frame log that tests assert on: register accesses in
// the order the instrument saw them.
#pragma once

#include <cstdint>
#include <ostream>
#include <vector>

#include "sim/wire/server.h"

namespace bktest {

// One register transaction as the simulator saw it.
struct Access {
  char kind;  // 'w' write, 'r' read
  int target;
  int address;
  uint16_t value;  // writes only
  bool operator==(const Access& o) const {
    return kind == o.kind && target == o.target && address == o.address &&
           (kind == 'r' || value == o.value);
  }
};
inline void PrintTo(const Access& a, std::ostream* os) {
  *os << a.kind << " t" << a.target << " r" << a.address;
  if (a.kind == 'w') *os << " =" << a.value;
}
inline Access W(int target, int address, uint16_t value) { return {'w', target, address, value}; }
inline Access R(int target, int address) { return {'r', target, address, 0}; }

// One register write.
struct Write {
  int target, address;
  uint16_t value;
  bool operator==(const Write&) const = default;
};
inline std::ostream& operator<<(std::ostream& os, const Write& w) {
  return os << "{t" << w.target << " r" << w.address << " = " << w.value << "}";
}

// The register reads and writes of a log, in order; other frames are left out.
inline std::vector<Access> register_accesses(const std::vector<bertsim::FrameRecord>& log) {
  std::vector<Access> out;
  for (const auto& f : log) {
    if (f.request.kind == bertsim::FrameKind::RegisterWrite)
      out.push_back(W(f.request.target, f.request.address, f.request.value));
    else if (f.request.kind == bertsim::FrameKind::RegisterRead)
      out.push_back(R(f.request.target, f.request.address));
  }
  return out;
}

}  // namespace bktest
