// The reply lengths of one instrument, per kind of reply, as a session knows them.
//
// Scan, sweep and vertical-scan blocks are always 1024 bytes. Every other kind has a
// length of the instrument's choosing, learned from that kind's first reply (or given):
//
//   kind          text key       at least   what the library uses
//   register      register       3          bytes 1-2, the value read
//   write         write          1          nothing (register write acknowledgement)
//   memory        memory         128        bytes 0..127
//   module read   module         n          bytes 0..n-1 of a read of n bytes
//   module write  module-write   1          nothing
//   quick         quick          1          nothing (quick settings acknowledgement)
//
// A module read's length follows its count n by a rule, learned from the first two
// different counts: "exact" (n bytes), "+K" (n + K bytes) or "N" (always N bytes).
//
// As text (bertkit_reply_lengths, bertkit_set_reply_lengths, BERTKIT_REPLY_LENGTHS):
// comma-separated key=value pairs, e.g. "register=3,write=3,memory=128,module=exact";
// a value "?" or a kind left out is learned. Lengths are 1..1024 and at least the
// kind's minimum above; "+K" takes K in 0..1024.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bertkit {

enum class ReplyKind : uint8_t { Register, Write, Memory, Module, ModuleWrite, Quick, Block };
inline constexpr int kReplyKinds = 7;     // the last, Block, is always 1024 bytes
inline constexpr int kLearnedKinds = 6;

class ReplyLengths {
 public:
  enum class ModuleRule : uint8_t { Unknown, Offset, Fixed };

  // The whole length of a reply of `kind` (module reads: of a read of n bytes), or -1
  // while it is to be learned.
  int expected(ReplyKind kind, std::size_t n) const;
  // The bytes a reply of `kind` has at least.
  static std::size_t minimum(ReplyKind kind, std::size_t n);
  // A reply of `kind` was taken whole at `length` bytes after a quiet interval.
  void learned(ReplyKind kind, std::size_t n, std::size_t length);
  // The length in use proved wrong (replies of the kind came longer): learn it again,
  // unless it was given.
  void forget(ReplyKind kind);
  // Everything learned goes; what was given stays.
  void reset_to(const ReplyLengths& given) { *this = given; }

  // Parses the text format above into a set of given lengths; false (and *this
  // unchanged) when it does not parse. nullptr or "" gives nothing: everything learned.
  bool parse(const char* text);
  // "register=3,write=?,memory=128,module=exact,module-write=?,quick=?"
  void format(char* out, std::size_t size) const;

  // The usual time from a request to its reply of this kind, in ns (0: none seen yet).
  long long typical_ns(ReplyKind kind) const { return typical_ns_[static_cast<int>(kind)]; }
  void observed(ReplyKind kind, long long ns);
  // Counts replies of `kind` that came longer than the length in use, one after the
  // other; true when the length should be learned again.
  bool overlong(ReplyKind kind);
  void fitted(ReplyKind kind) { overlong_[static_cast<int>(kind)] = 0; }

 private:
  uint16_t length_[kLearnedKinds] = {};  // 0: to be learned (not used for module reads)
  bool given_[kLearnedKinds] = {};
  ModuleRule rule_ = ModuleRule::Unknown;
  uint16_t rule_value_ = 0;              // K of "+K", N of "N"
  bool seen_ = false;                    // one module read observed, rule still unknown
  uint16_t seen_n_ = 0, seen_length_ = 0;
  long long typical_ns_[kReplyKinds] = {};
  uint8_t overlong_[kReplyKinds] = {};
};

}  // namespace bertkit
