// Decimal: a decimal128 value (34 significant digits, IEEE 754-2008) for the frequency
// planner, so that ratios such as 25781.25 MHz / 156.25 MHz come out exactly 165.
//
// A thin value class over the Intel decimal floating-point library (BID encoding): every
// operation is one library call, rounding to nearest with ties to even. Exception
// conditions never change the flow; they yield the library's default result (NaN,
// infinity, or the integer invalid values) and set bits in the calling thread's status
// word, which nothing in the system reads (tests may).
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

namespace bertkit {

// Rounding of every rounding library call: 0, to nearest with ties to even. Never changed.
inline constexpr unsigned DecimalRoundingMode = 0;

// Bits of the status word (the library's IEEE exception flags).
inline constexpr unsigned kDecimalInvalid = 0x01;
inline constexpr unsigned kDecimalDivisionByZero = 0x04;
inline constexpr unsigned kDecimalOverflow = 0x08;
inline constexpr unsigned kDecimalUnderflow = 0x10;
inline constexpr unsigned kDecimalInexact = 0x20;

// The status word of the calling thread: every operation ORs its flags into it. It is
// kept per thread, so devices planning on different threads never share it.
unsigned DecimalStatus();
void ClearDecimalStatus();

// The 16-byte record form: a 96-bit unsigned coefficient, the number of fraction digits
// and a sign; the value is coefficient x 10^-scale, negative when sign is 0x80.
struct DecimalRecord {
  uint16_t reserved = 0;
  uint8_t scale = 0;
  uint8_t sign = 0;    // 0x80 when negative, else 0
  uint32_t high = 0;   // coefficient bits 64-95
  uint64_t low = 0;    // coefficient bits 0-63
};
static_assert(sizeof(DecimalRecord) == 16);

// The parts form: coefficient (three 32-bit words, low first) x 10^exponent, sign +1/-1.
struct DecimalParts {
  uint32_t low = 0, middle = 0, high = 0;
  int32_t exponent = 0;
  int sign = 1;
};

class alignas(16) Decimal {
 public:
  Decimal() = default;  // +0 (coefficient 0, exponent 0)
  explicit Decimal(int32_t v);
  explicit Decimal(uint32_t v);
  explicit Decimal(int64_t v);
  explicit Decimal(uint64_t v);
  explicit Decimal(float v);   // correctly rounded from binary32
  explicit Decimal(double v);  // correctly rounded from binary64
  // Digits with optional sign, point and exponent; anything else gives NaN.
  explicit Decimal(std::string text);
  explicit Decimal(const DecimalRecord& record);
  // coefficient (low, middle, high words) x 10^exponent, negative when sign < 0.
  Decimal(uint32_t low, uint32_t middle, uint32_t high, int32_t exponent, int sign);

  // The 128 bits, low word first (the value 1 is low 1, high 0x3040000000000000).
  static Decimal FromBits(uint64_t low, uint64_t high);
  uint64_t low_word() const { return w_[0]; }
  uint64_t high_word() const { return w_[1]; }

  friend Decimal operator+(const Decimal& a, const Decimal& b);
  friend Decimal operator-(const Decimal& a, const Decimal& b);
  friend Decimal operator*(const Decimal& a, const Decimal& b);
  friend Decimal operator/(const Decimal& a, const Decimal& b);
  Decimal& operator+=(const Decimal& b) { return *this = *this + b; }
  Decimal& operator-=(const Decimal& b) { return *this = *this - b; }
  Decimal& operator*=(const Decimal& b) { return *this = *this * b; }
  Decimal& operator/=(const Decimal& b) { return *this = *this / b; }
  Decimal& operator++();  // adds exactly 1 (coefficient 1, exponent 0)
  Decimal& operator--();
  Decimal operator++(int);
  Decimal operator--(int);
  // The library's IEEE remainder (no rounding mode involved).
  Decimal Remainder(const Decimal& divisor) const;

  friend bool operator==(const Decimal& a, const Decimal& b);
  friend bool operator!=(const Decimal& a, const Decimal& b);
  friend bool operator<(const Decimal& a, const Decimal& b);
  friend bool operator<=(const Decimal& a, const Decimal& b);
  friend bool operator>(const Decimal& a, const Decimal& b);
  friend bool operator>=(const Decimal& a, const Decimal& b);

  bool IsNaN() const;
  bool IsFinite() const;

  double ToDouble() const;
  float ToFloat() const;
  // floor = true rounds toward minus infinity, false toward plus infinity. Out of range or
  // NaN gives 0x80000000 (32-bit forms) or 0x8000000000000000 (64-bit forms), flag invalid.
  int32_t ToInt32(bool floor) const;
  uint32_t ToUInt32(bool floor) const;
  int64_t ToInt64(bool floor) const;
  uint64_t ToUInt64(bool floor) const;

  // The record and parts forms. A coefficient wider than 96 bits is rounded to fit (flag
  // inexact), a positive exponent is folded into the coefficient of the record; a value
  // the form cannot hold (NaN, infinity, too large) gives zero with flag invalid.
  DecimalRecord ToRecord() const;
  DecimalParts ToParts() const;

  // Sign, digits and a point where the exponent is negative ("+156.25"); "+NaN", "+Inf".
  std::string ToString() const;

 private:
  uint64_t w_[2] = {0, 0x3040000000000000ull};  // low word first
};

std::ostream& operator<<(std::ostream& out, const Decimal& value);

// `value` in fixed notation with `digits` fraction digits (classic locale), then a
// trailing run of two or more '0' fraction digits removed; the point stays and a single
// last '0' is kept: 156.25 -> "156.25", 2.0 -> "2.", 0.12345678 -> "0.123456780".
std::string FormatFixedTrimmed(double value, int digits);
// Decimal text of `value`, no sign, no grouping.
std::string FormatUnsigned(uint32_t value);

}  // namespace bertkit
