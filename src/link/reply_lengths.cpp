/*
 * Predicts how many bytes a reply will have, from lengths either given as text or learned from
 * earlier replies. expected() answers -1 while a length is unknown; learned() fills the gap, and
 * for module reads needs two different counts before it settles on a rule. overlong() signals when
 * a length no longer holds, and forget() then drops it unless it was given. parse() and format()
 * convert this state from and to text.
 */
#include "link/reply_lengths.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace bertkit {
namespace {

constexpr std::size_t kLongest = 1024;
// Indexed by the numeric value of ReplyKind, so the order must follow the enum; Block comes last
// there and has no key.
constexpr const char* kKeys[kLearnedKinds] = {"register", "write", "memory", "module", "module-write", "quick"};

int index(ReplyKind kind) { return static_cast<int>(kind); }

// A decimal number in [lo, hi] filling the whole of [s, end); -1 otherwise.
long number(const char* s, const char* end, long lo, long hi) {
  // Five digits at most keep v below 100000, so it cannot overflow; callers pass lower bounds of 0
  // or more, which leaves -1 free to mean failure.
  if (s == end || end - s > 5) return -1;
  long v = 0;
  for (const char* p = s; p < end; ++p) {
    if (*p < '0' || *p > '9') return -1;
    v = v * 10 + (*p - '0');
  }
  return v >= lo && v <= hi ? v : -1;
}

}  // namespace

std::size_t ReplyLengths::minimum(ReplyKind kind, std::size_t n) {
  switch (kind) {
    case ReplyKind::Register: return 3;
    case ReplyKind::Memory: return 128;
    case ReplyKind::Module: return n;
    case ReplyKind::Block: return kLongest;
    default: return 1;
  }
}

int ReplyLengths::expected(ReplyKind kind, std::size_t n) const {
  if (kind == ReplyKind::Block) return static_cast<int>(kLongest);
  if (kind != ReplyKind::Module) {
    const uint16_t l = length_[index(kind)];
    return l != 0 ? l : -1;
  }
  switch (rule_) {
    case ModuleRule::Offset:
      return n + rule_value_ <= kLongest ? static_cast<int>(n + rule_value_) : -1;
    case ModuleRule::Fixed:
      // A fixed length smaller than n could not hold the n data bytes, so the rule gives no answer
      // for such a read.
      return n <= rule_value_ ? rule_value_ : -1;
    case ModuleRule::Unknown:
      // Without a rule, the one observation vouches only for reads of the same count.
      return seen_ && seen_n_ == n ? seen_length_ : -1;
  }
  return -1;
}

void ReplyLengths::learned(ReplyKind kind, std::size_t n, std::size_t length) {
  if (kind == ReplyKind::Block || length > kLongest || length < minimum(kind, n)) return;
  if (kind != ReplyKind::Module) {
    length_[index(kind)] = static_cast<uint16_t>(length);
    return;
  }
  if (rule_ != ModuleRule::Unknown) return;
  // A repeat of the same count cannot tell an offset from a fixed length, so it just replaces the
  // observation.
  if (!seen_ || seen_n_ == n) {
    seen_ = true;
    seen_n_ = static_cast<uint16_t>(n);
    seen_length_ = static_cast<uint16_t>(length);
    return;
  }
  // Two different counts: the same overhead on both, or the same length.
  if (static_cast<long>(length) - static_cast<long>(n) == static_cast<long>(seen_length_) - seen_n_ &&
      length >= n) {
    // Reads of 4 and 10 bytes answered by 6 and 12 give offset 2; both answered by 16 give the
    // fixed length 16.
    rule_ = ModuleRule::Offset;
    rule_value_ = static_cast<uint16_t>(length - n);
  } else if (length == seen_length_) {
    rule_ = ModuleRule::Fixed;
    rule_value_ = static_cast<uint16_t>(length);
  } else {
    // Neither rule fits: keep the newer observation and learn again for other counts.
    seen_n_ = static_cast<uint16_t>(n);
    seen_length_ = static_cast<uint16_t>(length);
  }
}

void ReplyLengths::forget(ReplyKind kind) {
  if (kind == ReplyKind::Block || given_[index(kind)]) return;
  if (kind == ReplyKind::Module) {
    rule_ = ModuleRule::Unknown;
    seen_ = false;
  } else {
    length_[index(kind)] = 0;
  }
  overlong_[index(kind)] = 0;
}

void ReplyLengths::observed(ReplyKind kind, long long ns) {
  long long& t = typical_ns_[index(kind)];
  // A running average in which the new sample weighs one eighth: 800 followed by 1600 gives 900.
  // The first sample is taken as it is.
  t = t == 0 ? ns : (7 * t + ns) / 8;
}

// One long reply is tolerated; a second one without fitted() or forget() in between returns true.
bool ReplyLengths::overlong(ReplyKind kind) { return ++overlong_[index(kind)] >= 2; }

bool ReplyLengths::parse(const char* text) {
  // Everything is built in a fresh object, so a failure leaves *this untouched, while success also
  // discards learned lengths and typical times.
  ReplyLengths out;
  for (const char* p = text != nullptr ? text : ""; *p != '\0';) {
    const char* comma = std::strchr(p, ',');
    const char* end = comma != nullptr ? comma : p + std::strlen(p);
    // The search stops at the end of this pair, so a pair without "=" cannot borrow the one of the
    // next pair.
    const char* eq = static_cast<const char*>(std::memchr(p, '=', static_cast<std::size_t>(end - p)));
    if (eq == nullptr) return false;
    int k = -1;
    for (int i = 0; i < kLearnedKinds; ++i)
      if (std::strlen(kKeys[i]) == static_cast<std::size_t>(eq - p) && std::strncmp(p, kKeys[i], eq - p) == 0) k = i;
    if (k < 0) return false;
    const char* v = eq + 1;
    const std::size_t vlen = static_cast<std::size_t>(end - v);
    const auto kind = static_cast<ReplyKind>(k);
    if (vlen == 1 && *v == '?') {
      out.given_[k] = false;
      if (kind == ReplyKind::Module) out.rule_ = ModuleRule::Unknown;
      else out.length_[k] = 0;
    } else if (kind == ReplyKind::Module) {
      long n = -1;
      if (vlen == 5 && std::strncmp(v, "exact", 5) == 0) {
        out.rule_ = ModuleRule::Offset;
        n = 0;
      } else if (vlen > 1 && *v == '+') {
        out.rule_ = ModuleRule::Offset;
        n = number(v + 1, end, 0, static_cast<long>(kLongest));
      } else {
        out.rule_ = ModuleRule::Fixed;
        n = number(v, end, 1, static_cast<long>(kLongest));
      }
      if (n < 0) return false;
      out.rule_value_ = static_cast<uint16_t>(n);
      out.given_[k] = true;
    } else {
      const long n = number(v, end, static_cast<long>(minimum(kind, 0)), static_cast<long>(kLongest));
      if (n < 0) return false;
      out.length_[k] = static_cast<uint16_t>(n);
      out.given_[k] = true;
    }
    if (comma == nullptr) break;
    p = comma + 1;
    // The loop condition would otherwise end here and accept the text.
    if (*p == '\0') return false;  // a trailing comma
  }
  *this = out;
  return true;
}

void ReplyLengths::format(char* out, std::size_t size) const {
  if (size == 0) return;
  out[0] = '\0';
  std::size_t pos = 0;
  for (int k = 0; k < kLearnedKinds && pos < size; ++k) {
    char value[16];
    if (static_cast<ReplyKind>(k) != ReplyKind::Module) {
      if (length_[k] == 0) std::snprintf(value, sizeof value, "?");
      else std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(length_[k]));
    } else if (rule_ == ModuleRule::Offset && rule_value_ == 0) {
      std::snprintf(value, sizeof value, "exact");
    } else if (rule_ == ModuleRule::Offset) {
      std::snprintf(value, sizeof value, "+%u", static_cast<unsigned>(rule_value_));
    } else if (rule_ == ModuleRule::Fixed) {
      std::snprintf(value, sizeof value, "%u", static_cast<unsigned>(rule_value_));
    } else {
      std::snprintf(value, sizeof value, "?");
    }
    // snprintf returns the untruncated length, so after a cut pos reaches or passes size and the
    // loop ends before size - pos can wrap.
    const int n = std::snprintf(out + pos, size - pos, "%s%s=%s", k ? "," : "", kKeys[k], value);
    if (n < 0) break;
    pos += static_cast<std::size_t>(n);
  }
}

}  // namespace bertkit
