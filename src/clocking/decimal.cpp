// Decimal over the Intel decimal floating-point library (call by value, rounding mode and
// status word passed to every call).
#include "clocking/decimal.h"

#include <bid_conf.h>
#include <bid_functions.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ostream>

namespace bertkit {

// The code below ORs kDecimal flags into the same word the library writes, and DecimalStatus
// returns it unconverted, so the values must match bit for bit.
static_assert(kDecimalInvalid == BID_INVALID_EXCEPTION && kDecimalInexact == BID_INEXACT_EXCEPTION &&
              kDecimalDivisionByZero == BID_ZERO_DIVIDE_EXCEPTION &&
              kDecimalOverflow == BID_OVERFLOW_EXCEPTION && kDecimalUnderflow == BID_UNDERFLOW_EXCEPTION);
static_assert(DecimalRoundingMode == BID_ROUNDING_TO_NEAREST);

namespace {

// The status word of this thread; the library ORs its flags into it.
thread_local _IDEC_flags t_status = 0;

// An exponent field of 6176 means 10^0; shifted left 49 bits it gives 0x3040000000000000, the high
// word used by increment and decrement.
constexpr int kExponentBias = 6176;
constexpr int kMaxBiasedExponent = 12287;
constexpr uint64_t kSignBit = 0x8000000000000000ull;
// These four bits include both bits of kLongFormMask, so a test for special values has to come
// before the long-form test.
constexpr uint64_t kSpecialMask = 0x7800000000000000ull;  // infinity and NaN
constexpr uint64_t kLongFormMask = 0x6000000000000000ull;  // coefficient >= 2^113: non-canonical
constexpr uint64_t kHighCoefficientMask = 0x0001FFFFFFFFFFFFull;

using u128 = unsigned __int128;

BID_UINT128 raw(const Decimal& d) {
  BID_UINT128 r;
  r.w[0] = d.low_word();
  r.w[1] = d.high_word();
  return r;
}

Decimal wrap(BID_UINT128 r) { return Decimal::FromBits(r.w[0], r.w[1]); }

// Nothing is masked: the biased exponent must lie in 0..12287 and the coefficient below 2^113, or
// their bits run into the neighbouring fields.
Decimal pack(bool negative, int biased_exponent, u128 coefficient) {
  const uint64_t high = (negative ? kSignBit : 0) | (static_cast<uint64_t>(biased_exponent) << 49) |
                        static_cast<uint64_t>(coefficient >> 64);
  return Decimal::FromBits(static_cast<uint64_t>(coefficient), high);
}

// Holds up to k = 38; 10^39 no longer fits 128 bits.
u128 pow10(int k) {
  u128 p = 1;
  for (int i = 0; i < k; ++i) p *= 10;
  return p;
}

// A finite value taken apart; non-canonical coefficients read as 0, as the library reads them.
struct Unpacked {
  bool negative = false;
  bool special = false;  // infinity or NaN
  int exponent = 0;
  u128 coefficient = 0;
};

Unpacked unpack(const Decimal& d) {
  Unpacked u;
  const uint64_t high = d.high_word();
  u.negative = (high & kSignBit) != 0;
  if ((high & kSpecialMask) == kSpecialMask) {
    u.special = true;
  } else if ((high & kLongFormMask) == kLongFormMask) {
    // In the long form the exponent field sits two bits lower, and the coefficient keeps its
    // default of 0.
    u.exponent = static_cast<int>((high >> 47) & 0x3FFF) - kExponentBias;
  } else {
    u.exponent = static_cast<int>((high >> 49) & 0x3FFF) - kExponentBias;
    u.coefficient = (static_cast<u128>(high & kHighCoefficientMask) << 64) | d.low_word();
    // 113 bits reach about 1.04 x 10^34, slightly past the 34 digits a canonical coefficient may
    // have.
    if (u.coefficient >= pow10(34)) u.coefficient = 0;
  }
  return u;
}

// coefficient / 10^k rounded to nearest, ties to even; sets inexact when digits are lost.
u128 shed_digits(u128 coefficient, int k) {
  if (k <= 0) return coefficient;
  // This limit also keeps pow10 within 128 bits.
  if (k > 35) {  // coefficient < 10^34: rounds to 0
    if (coefficient != 0) t_status |= kDecimalInexact;
    return 0;
  }
  const u128 p = pow10(k);
  u128 q = coefficient / p;
  const u128 r = coefficient % p;
  if (r != 0) t_status |= kDecimalInexact;
  // The remainder decides the rounding: for k = 1, 25 gives q = 2, r = 5 and stays 2, while 35
  // gives q = 3, r = 5 and becomes 4.
  if (r > p / 2 || (r == p / 2 && (q & 1) != 0)) ++q;
  return q;
}

bool fits96(u128 c) { return (c >> 96) == 0; }

}  // namespace

// Flags pile up over all operations of the calling thread, so clear them before the calculation
// whose outcome is to be checked.
unsigned DecimalStatus() { return t_status; }
void ClearDecimalStatus() { t_status = 0; }

Decimal Decimal::FromBits(uint64_t low, uint64_t high) {
  Decimal d;
  d.w_[0] = low;
  d.w_[1] = high;
  return d;
}

// Integers of up to 64 bits have at most 20 digits and convert exactly, hence no rounding mode or
// status word in these four.
Decimal::Decimal(int32_t v) : Decimal(wrap(bid128_from_int32(v))) {}
Decimal::Decimal(uint32_t v) : Decimal(wrap(bid128_from_uint32(v))) {}
Decimal::Decimal(int64_t v) : Decimal(wrap(bid128_from_int64(v))) {}
Decimal::Decimal(uint64_t v) : Decimal(wrap(bid128_from_uint64(v))) {}
Decimal::Decimal(float v) : Decimal(wrap(binary32_to_bid128(v, DecimalRoundingMode, &t_status))) {}
Decimal::Decimal(double v) : Decimal(wrap(binary64_to_bid128(v, DecimalRoundingMode, &t_status))) {}
Decimal::Decimal(std::string text)
    : Decimal(wrap(bid128_from_string(text.data(), DecimalRoundingMode, &t_status))) {}

// The scale counts fraction digits: coefficient 1234 with scale 2 gets biased exponent 6174 and
// reads as 12.34. Only the top bit of the sign byte matters.
Decimal::Decimal(const DecimalRecord& record) {
  const u128 coefficient = (static_cast<u128>(record.high) << 64) | record.low;
  *this = pack((record.sign & 0x80) != 0, kExponentBias - record.scale, coefficient);
}

Decimal::Decimal(uint32_t low, uint32_t middle, uint32_t high, int32_t exponent, int sign) {
  const u128 coefficient = (static_cast<u128>(high) << 64) | (static_cast<u128>(middle) << 32) | low;
  const bool negative = sign < 0;
  // Widened first, because adding the bias to an exponent near the int32 maximum would overflow.
  const int64_t biased = static_cast<int64_t>(exponent) + kExponentBias;
  // Exponents -6176 to 6111 can be packed directly, since a 96-bit coefficient has at most 29
  // digits and needs no rounding.
  if (biased >= 0 && biased <= kMaxBiasedExponent) {
    *this = pack(negative, static_cast<int>(biased), coefficient);
  } else {  // out of the exponent range: the library rounds, overflows or underflows
    *this = wrap(bid128_scalbn(raw(pack(negative, kExponentBias, coefficient)), exponent,
                               DecimalRoundingMode, &t_status));
  }
}

// The four arithmetic operators report trouble through the thread's status word and the result,
// not by throwing; a nonzero value divided by zero gives an infinity and sets the division flag.
Decimal operator+(const Decimal& a, const Decimal& b) {
  return wrap(bid128_add(raw(a), raw(b), DecimalRoundingMode, &t_status));
}
Decimal operator-(const Decimal& a, const Decimal& b) {
  return wrap(bid128_sub(raw(a), raw(b), DecimalRoundingMode, &t_status));
}
Decimal operator*(const Decimal& a, const Decimal& b) {
  return wrap(bid128_mul(raw(a), raw(b), DecimalRoundingMode, &t_status));
}
Decimal operator/(const Decimal& a, const Decimal& b) {
  return wrap(bid128_div(raw(a), raw(b), DecimalRoundingMode, &t_status));
}

// The operand of increment and decrement: coefficient 1, exponent 0.
Decimal& Decimal::operator++() { return *this += Decimal::FromBits(1, 0x3040000000000000ull); }
Decimal& Decimal::operator--() { return *this -= Decimal::FromBits(1, 0x3040000000000000ull); }
Decimal Decimal::operator++(int) {
  const Decimal old = *this;
  ++*this;
  return old;
}
Decimal Decimal::operator--(int) {
  const Decimal old = *this;
  --*this;
  return old;
}

// This is the IEEE remainder, whose quotient is rounded to nearest, so the result can be negative:
// 5 by 3 gives -1, as 5/3 rounds to 2. It differs from the % operator on integers.
Decimal Decimal::Remainder(const Decimal& divisor) const {
  return wrap(bid128_rem(raw(*this), raw(divisor), &t_status));
}

// Comparison is by value, so 1.0 equals 1.00 despite different bits. With a NaN on either side !=
// is true and the other five are false.
bool operator==(const Decimal& a, const Decimal& b) { return bid128_quiet_equal(raw(a), raw(b), &t_status); }
bool operator!=(const Decimal& a, const Decimal& b) { return bid128_quiet_not_equal(raw(a), raw(b), &t_status); }
bool operator<(const Decimal& a, const Decimal& b) { return bid128_quiet_less(raw(a), raw(b), &t_status); }
bool operator<=(const Decimal& a, const Decimal& b) {
  return bid128_quiet_less_equal(raw(a), raw(b), &t_status);
}
bool operator>(const Decimal& a, const Decimal& b) { return bid128_quiet_greater(raw(a), raw(b), &t_status); }
bool operator>=(const Decimal& a, const Decimal& b) {
  return bid128_quiet_greater_equal(raw(a), raw(b), &t_status);
}

bool Decimal::IsNaN() const { return bid128_isNaN(raw(*this)) != 0; }
bool Decimal::IsFinite() const { return bid128_isFinite(raw(*this)) != 0; }

double Decimal::ToDouble() const { return bid128_to_binary64(raw(*this), DecimalRoundingMode, &t_status); }
float Decimal::ToFloat() const { return bid128_to_binary32(raw(*this), DecimalRoundingMode, &t_status); }

// In these four conversions floor rounds toward minus infinity and its absence toward plus
// infinity: -2.5 gives -3 or -2. A value outside the target range sets the invalid flag, so check
// the status before using the result.
int32_t Decimal::ToInt32(bool floor) const {
  return floor ? bid128_to_int32_floor(raw(*this), &t_status) : bid128_to_int32_ceil(raw(*this), &t_status);
}
uint32_t Decimal::ToUInt32(bool floor) const {
  return floor ? bid128_to_uint32_floor(raw(*this), &t_status) : bid128_to_uint32_ceil(raw(*this), &t_status);
}
int64_t Decimal::ToInt64(bool floor) const {
  return floor ? bid128_to_int64_floor(raw(*this), &t_status) : bid128_to_int64_ceil(raw(*this), &t_status);
}
uint64_t Decimal::ToUInt64(bool floor) const {
  return floor ? bid128_to_uint64_floor(raw(*this), &t_status) : bid128_to_uint64_ceil(raw(*this), &t_status);
}

// A NaN, an infinity or a value too wide for 96 bits sets the invalid flag and returns the record
// as default-constructed; the fields are filled only at the end.
DecimalRecord Decimal::ToRecord() const {
  const Unpacked u = unpack(*this);
  DecimalRecord record;
  if (u.special) {
    t_status |= kDecimalInvalid;
    return record;
  }
  u128 coefficient = u.coefficient;
  int scale = 0;
  if (u.exponent > 0) {  // whole number: the exponent goes into the coefficient
    // The zero test ends the loop at once for a zero with a large exponent. The product cannot
    // overflow 128 bits, because the width is checked after each step.
    for (int i = 0; i < u.exponent && coefficient != 0; ++i) {
      coefficient *= 10;
      if (!fits96(coefficient)) {
        t_status |= kDecimalInvalid;
        return record;
      }
    }
  } else {
    // Drop fraction digits until the coefficient fits 96 bits and the scale one byte.
    const int fraction_digits = -u.exponent;
    // Starts at the fewest digits that bring the scale to 255 or less: with 300 fraction digits, k
    // starts at 45.
    for (int k = std::max(0, fraction_digits - 255);; ++k) {
      if (k > fraction_digits) {  // the integer part alone is wider than 96 bits
        t_status |= kDecimalInvalid;
        return record;
      }
      // Each try rounds the original coefficient, since rounding twice can differ: 549 to one
      // digit is 5, but by way of 55 it would be 6. For 3.333... with 33 fraction digits, k = 5 is
      // the first to fit, giving scale 28.
      const u128 c = shed_digits(u.coefficient, k);
      if (fits96(c)) {
        coefficient = c;
        scale = fraction_digits - k;
        break;
      }
    }
  }
  record.scale = static_cast<uint8_t>(scale);
  record.sign = u.negative ? 0x80 : 0;
  record.high = static_cast<uint32_t>(coefficient >> 64);
  record.low = static_cast<uint64_t>(coefficient);
  return record;
}

// Unlike ToRecord, a finite value always fits here, because dropped digits are made up for by
// raising the exponent. At most six digits go, as 10^34 / 10^6 is below 2^96.
DecimalParts Decimal::ToParts() const {
  const Unpacked u = unpack(*this);
  DecimalParts parts;
  parts.sign = u.negative ? -1 : 1;
  if (u.special) {
    t_status |= kDecimalInvalid;
    return parts;
  }
  int k = 0;
  u128 coefficient = u.coefficient;
  while (!fits96(coefficient)) coefficient = shed_digits(u.coefficient, ++k);
  parts.low = static_cast<uint32_t>(coefficient);
  parts.middle = static_cast<uint32_t>(coefficient >> 32);
  parts.high = static_cast<uint32_t>(coefficient >> 64);
  // The constructor taking three words, an exponent and a sign accepts these parts as they are.
  parts.exponent = u.exponent + k;
  return parts;
}

// The library writes sign, digits and exponent, such as +1234E-2; this rewrites it without an
// exponent and keeps the leading sign, plus included.
std::string Decimal::ToString() const {
  char buffer[64] = {};
  bid128_to_string(buffer, raw(*this), &t_status);
  std::string text(buffer);
  const auto e = text.find('E');
  if (e == std::string::npos) return text;  // NaN, Inf
  int exponent = 0;
  // from_chars does not accept a leading plus, so it is stepped over; a minus is left for it to
  // read.
  std::from_chars(text.data() + e + 1 + (text[e + 1] == '+' ? 1 : 0), text.data() + text.size(), exponent);
  std::string kept = text.substr(0, e);  // sign and coefficient digits
  if (exponent >= 0) return kept.append(static_cast<std::size_t>(exponent), '0');
  // Index of the point within the text, sign counted: +1234E-2 has five characters before the E,
  // so the point goes in at 3, giving +12.34.
  const auto position = static_cast<long>(kept.size()) + exponent;
  if (position >= 1) return kept.insert(static_cast<std::size_t>(position), ".");
  // More fraction digits than coefficient digits: the point and zeros follow the sign.
  return kept.substr(0, 1) + "." + std::string(static_cast<std::size_t>(1 - position), '0') + kept.substr(1);
}

std::ostream& operator<<(std::ostream& out, const Decimal& value) { return out << value.ToString(); }

std::string FormatFixedTrimmed(double value, int digits) {
  // The upper limit keeps the result inside the buffer: the largest double has 309 integer digits,
  // and with sign, point and 100 decimals that makes 411 characters.
  digits = std::clamp(digits, 0, 100);
  std::array<char, 512> buffer;
  const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                    std::chars_format::fixed, digits);
  std::string text(buffer.data(), result.ptr);
  const auto point = text.find('.');
  if (point == std::string::npos) return text;  // trimming never reaches the integer digits
  std::size_t first = text.size();
  while (first > point + 1 && text[first - 1] == '0') --first;
  // A single trailing zero stays: 1.50 is left alone, while 1.500 is cut to 1.5.
  if (text.size() - first >= 2) text.erase(first);
  return text;
}

std::string FormatUnsigned(uint32_t value) { return std::to_string(value); }

}  // namespace bertkit
