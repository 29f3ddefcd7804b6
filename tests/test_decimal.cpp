// Decimal: exact decimal arithmetic, the integer conversions with their invalid results,
// the record / parts / text forms and the text helpers of the frequency planner.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <sstream>
#include <thread>

#include "clocking/decimal.h"

using bertkit::ClearDecimalStatus;
using bertkit::Decimal;
using bertkit::DecimalParts;
using bertkit::DecimalRecord;
using bertkit::DecimalStatus;
using bertkit::FormatFixedTrimmed;
using bertkit::FormatUnsigned;
using bertkit::kDecimalInvalid;

namespace {

// NaN compares unequal even to itself, so the tests check it through IsNaN, the invalid results or
// false comparisons rather than EXPECT_EQ.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(Decimal, EncodingOfOneAndZero) {
  const Decimal one(1);
  EXPECT_EQ(one.low_word(), 1u);
  // The biased exponent starts at bit 49 of the high word. Exponent 0 is stored as 6176 (0x1820),
  // and 0x1820 << 49 is 0x3040000000000000; the coefficient 1 fills the low word.
  EXPECT_EQ(one.high_word(), 0x3040000000000000u);
  EXPECT_EQ(alignof(Decimal), 16u);
  EXPECT_EQ(Decimal(), Decimal(0));
  // Zero also carries exponent 0; two all-zero words would encode a zero with the smallest
  // exponent instead.
  EXPECT_EQ(Decimal().high_word(), 0x3040000000000000u);
}

TEST(Decimal, RatiosOfFrequenciesAreExact) {
  // 25.78125 GHz over 156.25 MHz, both from their doubles.
  const Decimal ratio = Decimal(25781.25) / Decimal(156.25);
  EXPECT_EQ(ratio, Decimal(165));
  // Rounding down and rounding up agree only when the quotient is exactly 165; an error in the
  // last digit would turn one of them into 164 or 166.
  EXPECT_EQ(ratio.ToUInt64(true), 165u);
  EXPECT_EQ(ratio.ToUInt64(false), 165u);
  // The same rate in Gbit/s over MHz is 0.165, also exactly.
  EXPECT_EQ(Decimal(25.78125) / Decimal(156.25), Decimal(std::string("0.165")));
  EXPECT_EQ(Decimal(625) / Decimal(4), Decimal(156.25));
  EXPECT_EQ((Decimal(625) / Decimal(4)).ToString(), "+156.25");
  // The planner's 1250 / (156.25 / 79): the rounded PFD still gives 632.
  EXPECT_EQ(Decimal(1250) / (Decimal(156.25) / Decimal(79)), Decimal(632));
}

TEST(Decimal, RoundsToNearestTiesToEven) {
  // In the first two rows the dropped digit is exactly 5, a tie: after an even 0 it falls away,
  // after an odd 1 it rounds up to 2. In the third row 51 is just over half, so it rounds up
  // although the kept digit is even.
  struct Case {
    const char* text;
    const char* rounded;  // to 34 digits
  } const cases[] = {
      {"1.0000000000000000000000000000000005", "1.000000000000000000000000000000000"},
      {"1.0000000000000000000000000000000015", "1.000000000000000000000000000000002"},
      {"1.00000000000000000000000000000000051", "1.000000000000000000000000000000001"},
      {"-1.0000000000000000000000000000000025", "-1.000000000000000000000000000000002"},
  };
  for (const auto& c : cases) {
    const Decimal a{std::string(c.text)};
    const Decimal b{std::string(c.rounded)};
    // The words are compared instead of the values because == also accepts another exponent for
    // the same value; this pins the encoding itself.
    EXPECT_EQ(a.low_word(), b.low_word()) << c.text;
    EXPECT_EQ(a.high_word(), b.high_word()) << c.text;
  }
  EXPECT_EQ(Decimal(2) / Decimal(3), Decimal(std::string("0.6666666666666666666666666666666667")));
}

TEST(Decimal, FloorAndCeilingConversions) {
  struct Case {
    double value;
    bool floor;
    int64_t i64;
    int32_t i32;
    uint64_t u64;  // 0x8000000000000000 where the unsigned result is out of range
  } const cases[] = {
      {2.5, true, 2, 2, 2},
      {2.5, false, 3, 3, 3},
      {-0.5, true, -1, -1, 0x8000000000000000u},
      {-0.5, false, 0, 0, 0},
      {165.0, true, 165, 165, 165},
      {165.0, false, 165, 165, 165},
      {-3.0, false, -3, -3, 0x8000000000000000u},
  };
  for (const auto& c : cases) {
    const Decimal d(c.value);
    // True rounds towards minus infinity and false towards plus infinity, so -0.5 gives -1 and 0.
    EXPECT_EQ(d.ToInt64(c.floor), c.i64) << c.value << " floor " << c.floor;
    EXPECT_EQ(d.ToInt32(c.floor), c.i32) << c.value << " floor " << c.floor;
    // The range check applies to the rounded value: -0.5 rounded up is 0 and valid, while rounded
    // down it is -1 and has no unsigned result.
    EXPECT_EQ(d.ToUInt64(c.floor), c.u64) << c.value << " floor " << c.floor;
  }
}

TEST(Decimal, OutOfRangeAndNaNGiveTheInvalidResults) {
  // 1e20 lies above 2^64 (about 1.8e19), so it is out of range for all four conversions; the
  // unreadable text becomes NaN.
  const Decimal values[] = {Decimal(kNaN), Decimal(1e20), Decimal(-1e20), Decimal(std::string("junk"))};
  for (const Decimal& d : values) {
    for (bool floor : {true, false}) {
      // Cleared in each round so that a flag left by an earlier conversion cannot satisfy the
      // check below.
      ClearDecimalStatus();
      EXPECT_EQ(d.ToUInt32(floor), 0x80000000u) << d;
      EXPECT_NE(DecimalStatus() & kDecimalInvalid, 0u) << d;
      // The invalid result is the sign bit alone. For the signed types that is also their smallest
      // value, and for the unsigned ones an ordinary number, so the result by itself does not
      // prove an error; the status flag is needed too.
      EXPECT_EQ(static_cast<uint32_t>(d.ToInt32(floor)), 0x80000000u) << d;
      EXPECT_EQ(d.ToUInt64(floor), 0x8000000000000000u) << d;
      EXPECT_EQ(static_cast<uint64_t>(d.ToInt64(floor)), 0x8000000000000000u) << d;
    }
  }
  EXPECT_TRUE(Decimal(std::string("junk")).IsNaN());
  // 2^32 - 1 is the largest value that still converts.
  EXPECT_EQ(Decimal(4294967295.0).ToUInt32(true), 4294967295u);
}

TEST(Decimal, IncrementAndDecrementByOne) {
  Decimal d(1);
  EXPECT_EQ(++d, Decimal(2));
  Decimal z(0);
  EXPECT_EQ(--z, Decimal(-1));
  Decimal p(2.5);
  EXPECT_EQ(p++, Decimal(2.5));
  EXPECT_EQ(p, Decimal(3.5));
  EXPECT_EQ(p--, Decimal(3.5));
  EXPECT_EQ(p, Decimal(2.5));
  // The operand is exactly 1: a 34-digit value keeps its last digit.
  Decimal wide{std::string("0.1234567890123456789012345678901234")};
  ++wide;
  // The exact sum has 35 digits, one more than fits, so the final 4 is rounded off and 33 decimals
  // remain.
  EXPECT_EQ(wide, Decimal(std::string("1.123456789012345678901234567890123")));
}

TEST(Decimal, ArithmeticAndAssigningForms) {
  Decimal d(10);
  d += Decimal(2.5);
  EXPECT_EQ(d, Decimal(12.5));
  d -= Decimal(0.5);
  EXPECT_EQ(d, Decimal(12));
  // 12 x 2^31 is 25769803776, beyond 32 bits; dividing it by -4 below gives -6442450944.
  d *= Decimal(uint64_t{1} << 31);
  EXPECT_EQ(d, Decimal(uint64_t{25769803776}));
  d /= Decimal(int64_t{-4});
  EXPECT_EQ(d, Decimal(int64_t{-6442450944}));
  EXPECT_EQ(Decimal(7).Remainder(Decimal(4)), Decimal(-1));  // IEEE remainder: nearest quotient 2
  // Division by zero returns a value that is not finite; it does not throw.
  EXPECT_TRUE((Decimal(1) / Decimal(0)).IsFinite() == false);
  // 4000000000 is above the largest signed 32-bit value, so the constructor must take it as
  // unsigned to match the double.
  EXPECT_EQ(Decimal(uint32_t{4000000000u}) - Decimal(4000000000.0), Decimal(0));
}

TEST(Decimal, Comparisons) {
  struct Case {
    Decimal a, b;
    // Only three outcomes are listed; the expectations for !=, <= and >= are derived from them,
    // which holds as long as neither operand is NaN.
    bool eq, lt, gt;
  } const cases[] = {
      {Decimal(1), Decimal(2), false, true, false},
      {Decimal(2), Decimal(2.0), true, false, false},
      {Decimal(std::string("1.00")), Decimal(1), true, false, false},  // other exponent, same value
      {Decimal(-1), Decimal(-2), false, false, true},
      {Decimal(1420.5), Decimal(1420), false, false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.a == c.b, c.eq) << c.a << " " << c.b;
    EXPECT_EQ(c.a != c.b, !c.eq) << c.a << " " << c.b;
    EXPECT_EQ(c.a < c.b, c.lt) << c.a << " " << c.b;
    EXPECT_EQ(c.a <= c.b, c.lt || c.eq) << c.a << " " << c.b;
    EXPECT_EQ(c.a > c.b, c.gt) << c.a << " " << c.b;
    EXPECT_EQ(c.a >= c.b, c.gt || c.eq) << c.a << " " << c.b;
  }
  const Decimal nan(kNaN);
  EXPECT_FALSE(nan == nan);
  // With NaN both < and >= are false, so one must not be implemented as the negation of the other.
  EXPECT_FALSE(nan < Decimal(1) || nan >= Decimal(1));
}

TEST(Decimal, BinaryFloatingPointBothWays) {
  for (double v : {0.1, 312.5, 1.9778481012658229, -1e-300, 1e300, 12.16512}) {
    // Seventeen significant digits identify any double, so rounding to 34 digits on the way in
    // still returns the same bits' value on the way out.
    EXPECT_EQ(Decimal(v).ToDouble(), v) << v;
  }
  EXPECT_EQ(Decimal(0.1f).ToFloat(), 0.1f);
  EXPECT_EQ(Decimal(0.1).ToString(), "+.1000000000000000055511151231257827");  // correctly rounded
  // The text gives an exact tenth, a different Decimal from the one made of the double above, but
  // the nearest double is the same.
  EXPECT_EQ(Decimal(std::string("0.1")).ToDouble(), 0.1);
}

TEST(Decimal, TextForm) {
  struct Case {
    const char* in;
    const char* out;
  } const cases[] = {
      {"156.25", "+156.25"}, {"-2.5", "-2.5"},   {"165", "+165"},       {"1E3", "+1000"},
      {"0.165", "+.165"},    {"0.00165", "+.00165"}, {"nonsense", "+NaN"}, {"-1e9999", "-Inf"},
  };
  // A sign is written in front even of +NaN, the zero before the point is dropped, and a positive
  // exponent is written out as digits. -1e9999 exceeds the largest exponent and becomes infinite.
  for (const auto& c : cases) EXPECT_EQ(Decimal(std::string(c.in)).ToString(), c.out) << c.in;
  std::ostringstream os;
  os << Decimal(156.25);
  EXPECT_EQ(os.str(), "+156.25");
}

TEST(Decimal, RecordForm) {
  DecimalRecord r;
  // The value is the coefficient over 10^scale: 15625 / 10^2 is 156.25. A sign byte of 0x80 makes
  // it negative.
  r.low = 15625;
  r.scale = 2;
  EXPECT_EQ(Decimal(r), Decimal(156.25));
  r.sign = 0x80;
  EXPECT_EQ(Decimal(r), Decimal(-156.25));
  // Resets the sign left by the case before.
  r = {};
  r.high = 0xFFFFFFFFu;
  r.low = ~uint64_t{0};
  r.scale = 28;
  const Decimal widest(r);  // 2^96 - 1 over 10^28
  EXPECT_EQ(widest, Decimal(std::string("7.9228162514264337593543950335")));

  struct Case {
    const char* value;
    const char* held;  // the value the record holds
    int scale;
    uint8_t sign;
  } const cases[] = {
      {"-156.25", "-156.25", 2, 0x80},
      {"1E3", "1000", 0, 0},  // a positive exponent goes into the coefficient
      {"7.9228162514264337593543950335", "7.9228162514264337593543950335", 28, 0},
      // 34 digits are wider than 96 bits: rounded to 29 digits
      {"0.1000000000000000055511151231257827", "0.10000000000000000555111512313", 29, 0},
      {"1E-300", "0", 255, 0},  // below the smallest scale: rounds to zero
  };
  for (const auto& c : cases) {
    const DecimalRecord out = Decimal(std::string(c.value)).ToRecord();
    EXPECT_EQ(out.scale, c.scale) << c.value;
    EXPECT_EQ(out.sign, c.sign) << c.value;
    // The record is read back through the constructor, so this checks the value of the coefficient
    // and scale together without fixing the individual words.
    EXPECT_EQ(Decimal(out), Decimal(std::string(c.held))) << c.value;
  }
  // Values the record cannot hold: zero record, flag invalid.
  for (const char* text : {"nan", "inf", "1E40", "79228162514264337593543950336"}) {
    ClearDecimalStatus();
    // 1E40 and 2^96 are whole numbers too wide for 96 bits; there are no decimals to round away,
    // so the conversion fails instead of losing precision.
    const DecimalRecord out = Decimal(std::string(text)).ToRecord();
    EXPECT_EQ(out.low | out.high | out.scale, 0u) << text;
    EXPECT_NE(DecimalStatus() & kDecimalInvalid, 0u) << text;
  }
}

TEST(Decimal, PartsForm) {
  // The arguments are the low, middle and high words, the power of ten and the sign: 15625 x 10^-2
  // is 156.25.
  EXPECT_EQ(Decimal(15625, 0, 0, -2, 1), Decimal(156.25));
  EXPECT_EQ(Decimal(15625, 0, 0, -2, -1), Decimal(-156.25));
  EXPECT_EQ(Decimal(0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0, 1),
            Decimal(std::string("79228162514264337593543950335")));
  EXPECT_FALSE(Decimal(1, 0, 0, 7000, 1).IsFinite());  // beyond the exponent range: overflow
  EXPECT_EQ(Decimal(1, 0, 0, -7000, 1), Decimal(0));   // underflow

  const DecimalParts p = Decimal(-156.25).ToParts();
  EXPECT_EQ(p.low, 15625u);
  EXPECT_EQ(p.middle | p.high, 0u);
  // Here the power of ten is signed, -2, where the record form holds a scale of 2 for the same
  // value.
  EXPECT_EQ(p.exponent, -2);
  EXPECT_EQ(p.sign, -1);
  // A 34-digit coefficient is rounded to fit three words; the exponent follows.
  const DecimalParts wide = Decimal(0.1).ToParts();
  // Rebuilding from the parts checks words and exponent together: 29 digits remain of the 34.
  EXPECT_EQ(Decimal(wide.low, wide.middle, wide.high, wide.exponent, wide.sign),
            Decimal(std::string("0.10000000000000000555111512313")));
}

TEST(Decimal, StatusWordIsPerThread) {
  ClearDecimalStatus();
  unsigned other = 0;
  std::thread worker([&] {
    // Clears the worker's own word, so the flag read below can only come from its NaN conversion.
    ClearDecimalStatus();
    (void)Decimal(kNaN).ToUInt32(true);
    other = DecimalStatus();
  });
  // The join comes before other is read, so the worker's write to it is complete.
  worker.join();
  EXPECT_NE(other & kDecimalInvalid, 0u);
  // The flag raised in the worker leaves this thread's word at zero.
  EXPECT_EQ(DecimalStatus(), 0u);
}

TEST(FormatFixedTrimmed, TrimsTrailingZeroRunsOnly) {
  struct Case {
    double value;
    int digits;
    const char* text;
  } const cases[] = {
      {156.25, 9, "156.25"},
      {2.0, 9, "2."},
      {100.0, 9, "100."},
      {0.1, 9, "0.1"},
      {0.12345678, 9, "0.123456780"},  // a single last zero stays
      {11.36, 9, "11.36"},
      {632.5, 9, "632.5"},
      {1e-10, 9, "0."},
      {-2.5, 9, "-2.5"},
      {2.0, 1, "2.0"},
      {100.0, 0, "100"},  // no point: the integer digits are never trimmed
      {1e21, 2, "1000000000000000000000."},
  };
  // The number is first written with the given count of decimals, then a run of at least two
  // closing zeros is cut while the point stays: 156.250000000 becomes 156.25 and 2.000000000
  // becomes 2. with its point. Two zeros suffice, as 1e21 at two digits shows, whereas the one
  // zero of 2.0 at one digit remains.
  for (const auto& c : cases) EXPECT_EQ(FormatFixedTrimmed(c.value, c.digits), c.text) << c.value;
}

TEST(FormatUnsigned, PlainDecimalDigits) {
  EXPECT_EQ(FormatUnsigned(0), "0");
  EXPECT_EQ(FormatUnsigned(632), "632");
  // The largest 32-bit value; taken as a signed number it would print as -1.
  EXPECT_EQ(FormatUnsigned(4294967295u), "4294967295");
}

}  // namespace
