/*
 * Reads a reply dialect from text, writes it back, and applies it to the firmware's answers.
 * Parsing fills a local copy item by item and hands it over only when the whole text is valid. For
 * each reply, shape() asks length_for() for the size that the request's kind calls for and resizes
 * the content to it.
 */
#include "sim/wire/dialect.h"

#include <algorithm>
#include <sstream>

namespace bertsim {
namespace {

// Digits only, because std::stoul would also take signs and leading spaces; at most five of them,
// so it cannot overflow.
bool number(const std::string& s, std::size_t lo, std::size_t hi, std::size_t* out) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  const std::size_t v = std::stoul(s);
  if (v < lo || v > hi) return false;
  *out = v;
  return true;
}

}  // namespace

bool Dialect::parse(const std::string& text, Dialect* out, std::string* why) {
  Dialect d;
  std::stringstream in(text);
  std::string item;
  auto fail = [&](const std::string& reason) {
    if (why != nullptr) *why = reason;
    return false;
  };
  // Empty text gives no items and so the defaults; when a key is repeated, the last one wins.
  while (std::getline(in, item, ',')) {
    const auto eq = item.find('=');
    if (eq == std::string::npos) return fail("'" + item + "' is not KIND=LENGTH");
    const std::string key = item.substr(0, eq), value = item.substr(eq + 1);
    if (key == "register") {
      if (!number(value, 3, kMaxReply, &d.register_reply))
        return fail("register wants a length from 3 to 1024, not '" + value + "'");
    } else if (key == "memory") {
      if (!number(value, 128, kMaxReply, &d.memory_reply))
        return fail("memory wants a length from 128 to 1024, not '" + value + "'");
    } else if (key == "module") {
      if (value == "exact") {
        d.module = Module::Exact;
        // Clears a K or N left by an earlier module item, as in "module=+8,module=exact".
        d.module_value = 0;
      } else if (!value.empty() && value[0] == '+') {
        d.module = Module::Offset;
        if (!number(value.substr(1), 0, kMaxReply, &d.module_value))
          return fail("module=+K wants K from 0 to 1024, not '" + value + "'");
      } else {
        d.module = Module::Fixed;
        if (!number(value, 1, kMaxReply, &d.module_value))
          return fail("module wants exact, +K or a length from 1 to 1024, not '" + value + "'");
      }
    } else {
      return fail("unknown reply kind '" + key + "' (register, memory, module)");
    }
  }
  // std::getline yields no empty item after a final comma, so "register=8," gets this far.
  if (!text.empty() && text.back() == ',') return fail("a trailing comma");
  *out = d;
  return true;
}

std::string Dialect::text() const {
  std::string m = module == Module::Exact    ? "exact"
                  : module == Module::Offset ? "+" + std::to_string(module_value)
                                             : std::to_string(module_value);
  return "register=" + std::to_string(register_reply) + ",memory=" + std::to_string(memory_reply) +
         ",module=" + m;
}

std::size_t Dialect::length_for(const Request& r) const {
  switch (r.kind) {
    case FrameKind::ScanBlock:
    case FrameKind::ScanBlocks:
    case FrameKind::SweepBlock:
    case FrameKind::VerticalScan: return kMaxReply;
    case FrameKind::MemoryBlock: return memory_reply;
    case FrameKind::ModuleRead: {
      // Byte 3 of a module read is the number of bytes asked for.
      const std::size_t n = r.bytes[3];
      switch (module) {
        case Module::Exact: return n;
        // With K = 8, a read of 16 bytes gets 24; with K = 1024 it is capped at 1024.
        case Module::Offset: return std::min(n + module_value, kMaxReply);
        // With N = 8, a read of 4 bytes gets 8 and a read of 16 gets 16.
        case Module::Fixed: return std::max(n, module_value);
      }
      return n;
    }
    // Unknown frames also get the register length.
    default: return register_reply;
  }
}

void Dialect::shape(const Request& r, std::vector<uint8_t>& content) const {
  content.resize(length_for(r), 0);
}

}  // namespace bertsim
