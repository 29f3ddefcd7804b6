// Reply dialects: the lengths an instrument gives the replies whose length the wire format
// leaves open. Register values are always in reply bytes 1-2, memory-block data in bytes
// 0..127, module-read data in bytes 0..n-1, and scan, sweep and vertical-scan blocks are
// always 1024 bytes; a dialect says how long everything else is:
//   register=N   every register reply and every write acknowledgement (register writes,
//                module writes, quick settings): N bytes, 3..1024 (default 3)
//   memory=N     a memory block: N bytes, 128..1024 (default 128)
//   module=exact a module read of n bytes: n bytes (default)
//   module=+K    n + K bytes (K 0..1024, capped at 1024)
//   module=N     N bytes, 1..1024 (n bytes when a read asks for more)
// As text: "register=8,memory=128,module=+8" (any subset, the rest at its default).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/wire/frame.h"

namespace bertsim {

struct Dialect {
  enum class Module { Exact, Offset, Fixed };
  std::size_t register_reply = 3;
  std::size_t memory_reply = 128;
  Module module = Module::Exact;
  std::size_t module_value = 0;  // K of +K, N of N

  // Parses the text above; false (and *out unchanged) with the reason in *why.
  static bool parse(const std::string& text, Dialect* out, std::string* why);
  std::string text() const;  // "register=3,memory=128,module=exact"

  // The reply as this dialect sends it: the firmware's answer `content` (its meaningful
  // bytes first) cut or padded with zeros to the dialect's length for the request.
  void shape(const Request& r, std::vector<uint8_t>& content) const;
  std::size_t length_for(const Request& r) const;
};

}  // namespace bertsim
