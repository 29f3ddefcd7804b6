// SI5346_API: the dividers of both PLLs, the fraction step, the 378-entry register image,
// the failures of unsatisfiable requests, and a sweep over the product's line rates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "clocking/line_rate.h"
#include "clocking/si5346.h"

using bertkit::Decimal;
using bertkit::PlanError;
using bertkit::PlanResult;
using bertkit::PllPlan;
using bertkit::SI5346_API;
using bertkit::PlannerOptionsOf;
using bertkit::board_type_row;

namespace {

// Checks the clock planner by feeding it input and output frequencies and comparing the dividers,
// the achieved outputs and the register image it produces. A Values goes in through plan, which
// overwrites it with the achieved figures and returns a PlanResult, while the planner object keeps
// the image in two parallel lists. image_of and field turn those lists back into numbers, so a
// result can be compared with what the registers would carry. Fixed examples and a golden image
// pin exact values, and the sweep at the end checks general properties over many line rates.
constexpr double kRef = 156.25;
const double kNaN = std::numeric_limits<double>::quiet_NaN();
const double kInf = std::numeric_limits<double>::infinity();

// Both input and output of a plan: a success overwrites the outputs with the achieved values, and
// mode 0 may replace a_in. Four doubles leave no padding, which the byte comparison in the failure
// test relies on.
struct Values {
  double a_in, f_out_a, b_in, f_out_b;
};

// Changes `v` on success, so a test that needs the requested values afterwards must keep its own
// copy.
PlanResult plan(SI5346_API& planner, Values& v, int mode, int board) {
  return planner.PlanFrequencies(&v.a_in, &v.f_out_a, &v.b_in, &v.f_out_b, mode, PlannerOptionsOf(board_type_row(board)));
}

// The value the image gives `address` (the last write wins).
std::map<uint16_t, uint16_t> image_of(const SI5346_API& p) {
  std::map<uint16_t, uint16_t> m;
  // Registers 2852 and 2853 are written at both ends of the image, so the map holds their final
  // values, 219 and 2 in the golden image.
  for (std::size_t i = 0; i < p.RegisterAddresses.size(); ++i) m[p.RegisterAddresses[i]] = p.RegisterValues[i];
  return m;
}

// Little-endian field of `count` registers starting at `first`.
uint64_t field(const std::map<uint16_t, uint16_t>& m, uint16_t first, int count) {
  uint64_t v = 0;
  // Starts at the highest register: 0, 0, 0, 128 from 1052 gives 128 << 24 = 2147483648. at()
  // throws for an address the image lacks, so a gap cannot pass as zero.
  for (int i = count - 1; i >= 0; --i) v = (v << 8) | m.at(static_cast<uint16_t>(first + i));
  return v;
}

// The fraction is not reduced: 11.36 gives 1136/100, not 284/25. The numerator is returned and the
// denominator is stored through the pointer.
TEST(ComputeFraction, NineDecimalsOverAPowerOfTen) {
  struct Case {
    double x, num, den;
  } const cases[] = {
      {632.5, 6325, 10},
      {11.36, 1136, 100},
      {0.5, 5, 10},
      {0.123456789, 123456789, 1e9},
      {0.12345678, 123456780, 1e9},   // the kept single zero only scales both
      {1234.0000000004, 1234, 1},     // no decimal left at nine digits: whole
      {631.99999999999, 632, 1},      // rounds up to whole
      {-2.5, -25, 10},
      {4294967296.5, 42949672965, 10},  // integer part beyond 32 bits
  };
  for (const auto& c : cases) {
    // -1 is no valid denominator, so one that was never stored shows up.
    double den = -1;
    EXPECT_EQ(SI5346_API::ComputeFraction(c.x, &den), c.num) << c.x;
    EXPECT_EQ(den, c.den) << c.x;
  }
  // Only the denominator is fixed for these inputs; the numerator is left unchecked.
  for (double x : {kNaN, kInf}) {
    double den = -1;
    EXPECT_NO_THROW((void)SI5346_API::ComputeFraction(x, &den));
    EXPECT_EQ(den, 1.0);
  }
}

// The examples: dividers, fractions, flags and achieved output of each PLL.
TEST(SI5346, ExamplePlans) {
  // m_num / m_den is X, scaled up by a power of two: 632/1 is shifted by 31 and 6325/10 by 28, the
  // largest shifts that keep m_den within its four registers. Both n_num values equal 17750 / V x
  // 2^31 with the fraction dropped, so V = 4 x 312.5 = 1250 gives 14.2 x 2^31 = 30494267801.
  struct Expect {
    uint64_t P;
    uint32_t R;
    uint64_t m_num, m_den, n_num;
    int flag;
    double achieved;
  };
  struct Case {
    const char* name;
    int mode, board;
    Values in;
    Expect a, b;
    // In mode 1 PLL A also runs from b_in, so its a_in of 0 does no harm and both PLLs get P = 79.
    // There X = 1250 x 79 / 156.25 = 632; on board 5891 in mode 0, P = 78 gives 624.
    double a_in_after;
  } const cases[] = {
      {"25.78125 Gbit/s, mode 1", 1, 5413, {0, 312.5, kRef, 312.5},
       {79, 4, 1357209665536, 2147483648, 30494267801, 2, 312.5},
       {79, 4, 1357209665536, 2147483648, 30494267801, 2, 312.5}, 0},
      // A_in forced to 50: P = 25, PFD 2, X = 1265 / 2 = 632.5 = 6325/10 << 28; X equals
      // the requested output, so the flag is 6.
      {"mode 0, X = 632.5", 0, 5126, {10, 632.5, kRef, 312.5},
       {25, 2, 1697854259200, 2684354560, 30132675693, 6, 632.5},
       {79, 4, 1357209665536, 2147483648, 30494267801, 2, 312.5}, 50},
      // Board 5891 keeps its A_in: P = floor(156.25 / 2) = 78.
      {"mode 0 on 5891", 0, 5891, {kRef, 312.5, kRef, 312.5},
       {78, 4, 1340029796352, 2147483648, 30494267801, 2, 312.5},
       {79, 4, 1357209665536, 2147483648, 30494267801, 2, 312.5}, kRef},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SI5346_API planner;
    Values v = c.in;
    const PlanResult r = plan(planner, v, c.mode, c.board);
    ASSERT_TRUE(r.ok());
    for (int k = 0; k < 2; ++k) {
      const PllPlan& got = k == 0 ? r.a : r.b;
      const Expect& want = k == 0 ? c.a : c.b;
      SCOPED_TRACE(k == 0 ? "PLL A" : "PLL B");
      EXPECT_EQ(got.P, want.P);
      EXPECT_EQ(got.R, want.R);
      EXPECT_EQ(got.m_num, want.m_num);
      EXPECT_EQ(got.m_den, want.m_den);
      EXPECT_EQ(got.n_num, want.n_num);
      EXPECT_EQ(got.flag, want.flag);
      EXPECT_EQ(got.achieved.ToDouble(), want.achieved);
    }
    EXPECT_EQ(v.f_out_a, c.a.achieved);
    EXPECT_EQ(v.f_out_b, c.b.achieved);
    EXPECT_EQ(v.b_in, kRef);
    // a_in_after has a meaning for mode 0 only; the mode 1 row leaves it unchecked.
    if (c.mode == 0) {
      EXPECT_EQ(v.a_in, c.a_in_after);
    }
    // The computed fields of the image carry the same numbers.
    const auto m = image_of(planner);
    EXPECT_EQ(field(m, 520, 6), c.a.P);
    EXPECT_EQ(field(m, 540, 6), c.b.P);
    // R is even, so it is stored as R / 2 - 1: 4 becomes 1 and 2 becomes 0. Each PLL carries two
    // copies, which must agree.
    EXPECT_EQ(field(m, 592, 3), c.a.R / 2 - 1);
    EXPECT_EQ(field(m, 595, 3), c.a.R / 2 - 1);
    EXPECT_EQ(field(m, 604, 3), c.b.R / 2 - 1);
    EXPECT_EQ(field(m, 607, 3), c.b.R / 2 - 1);
    EXPECT_EQ(field(m, 770, 6), c.a.n_num);
    EXPECT_EQ(field(m, 781, 6), c.b.n_num);
    EXPECT_EQ(field(m, 1045, 7), c.a.m_num);
    EXPECT_EQ(field(m, 1052, 4), c.a.m_den);
    EXPECT_EQ(field(m, 1301, 7), c.b.m_num);
    EXPECT_EQ(field(m, 1308, 4), c.b.m_den);
    // The flag of PLL A goes to one register, that of PLL B to two.
    EXPECT_EQ(m.at(274), c.a.flag);
    EXPECT_EQ(m.at(294), c.b.flag);
    EXPECT_EQ(m.at(299), c.b.flag);
  }
}

// The lowest even R with 710 <= R x F_out <= 1420 MHz (integer part of V for PLL A).
TEST(SI5346, OutputDividerChoice) {
  // The rows sit on the window's edges. 355 x 2 = 710 is just accepted, while 354.75 x 2 = 709.5
  // is too low and needs R = 4, giving 1419. 710 x 2 = 1420 is the upper end, and 37.878787 skips
  // R = 18 (681.8) for R = 20 (757.6).
  struct Case {
    double f_out;
    uint32_t r;
  } const cases[] = {
      {400, 2}, {100, 8}, {355, 2}, {354.75, 4}, {710, 2}, {473.5, 2}, {312.5, 4},
      {177.5, 4}, {71, 10}, {37.878787, 20}, {0.001, 710000},
  };
  for (const auto& c : cases) {
    SI5346_API planner;
    Values v{0, c.f_out, kRef, c.f_out};
    const PlanResult r = plan(planner, v, 1, 5413);
    ASSERT_TRUE(r.ok()) << c.f_out;
    EXPECT_EQ(r.a.R, c.r) << c.f_out;
    EXPECT_EQ(r.b.R, c.r) << c.f_out;
    EXPECT_NEAR(v.f_out_a, c.f_out, c.f_out * 1e-9);
  }
  // V = 1420.5: inside the window for PLL A (integer part 1420), outside for PLL B.
  SI5346_API planner;
  Values v{0, 710.25, kRef, 312.5};
  const PlanResult r = plan(planner, v, 1, 5413);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.a.R, 2u);
  // The same frequency on PLL B has no way out: R = 2 gives 1420.5 and R = 4 gives 2841.
  Values w{0, 312.5, kRef, 710.25};
  const PlanResult rb = plan(planner, w, 1, 5413);
  EXPECT_EQ(rb.error, PlanError::kOutputOutOfRange);
  EXPECT_EQ(rb.failed_pll, 1);
}

// The whole image of the 25.78125 Gbit/s plan, in write order.
TEST(SI5346, GoldenImageOfMode1) {
  // Adjacent literals join without a separator, so each line but the last must end in a space.
  // Without one, "49=0" and "50=57" would become "49=050=57", which parses as 49=50 and loses an
  // entry.
  const char* const golden =
      "2852=216 2853=0 11=108 22=3 23=28 24=170 25=204 26=207 43=2 44=5 45=17 46=57 47=0 48=0 49=0 "
      "50=57 51=0 52=0 53=0 54=57 55=0 56=0 57=0 58=57 59=0 60=0 61=0 63=85 64=2 65=12 66=0 67=12 "
      "68=0 69=12 70=50 71=0 72=50 73=0 74=50 75=0 76=50 77=0 78=5 79=5 81=3 82=0 83=3 84=0 85=3 "
      "86=0 87=3 88=0 89=51 90=0 91=0 92=0 93=1 94=0 95=0 96=0 97=0 98=0 99=0 100=0 101=1 102=0 "
      "103=0 104=0 105=0 146=0 147=0 149=0 150=0 152=0 154=3 155=17 157=0 158=34 160=0 162=3 "
      "163=120 164=190 165=9 166=0 167=0 168=120 169=190 170=9 171=0 172=0 258=1 274=2 275=9 "
      "276=107 277=0 278=1 279=2 280=9 281=107 282=0 283=0 294=2 295=9 296=107 297=1 298=2 299=2 "
      "300=9 301=107 302=1 303=2 319=0 320=0 321=64 322=255 514=0 515=0 516=0 517=0 518=0 520=79 "
      "521=0 522=0 523=0 524=0 525=0 526=1 527=0 528=0 529=0 530=0 531=0 532=0 533=0 534=0 535=0 "
      "536=0 537=0 538=0 539=0 540=79 541=0 542=0 543=0 544=0 545=0 546=1 547=0 548=0 549=0 550=0 "
      "551=0 552=0 553=0 554=0 555=0 556=0 557=0 558=0 559=0 561=3 562=3 563=3 564=3 565=0 566=0 "
      "567=0 568=0 569=142 570=0 571=0 572=0 573=0 574=128 576=0 577=0 578=0 579=0 580=0 581=0 "
      "582=0 592=1 593=0 594=0 595=1 596=0 597=0 604=1 605=0 606=0 607=1 608=0 609=0 619=0 620=0 "
      "621=0 622=0 623=0 624=0 625=0 626=0 770=153 771=153 772=153 773=25 774=7 775=0 776=0 777=0 "
      "778=0 779=160 781=153 782=153 783=153 784=25 785=7 786=0 787=0 788=0 789=0 790=160 792=0 "
      "793=0 794=0 795=0 796=0 797=0 798=0 799=0 800=0 801=0 803=0 804=0 805=0 806=0 807=0 808=0 "
      "809=0 810=0 811=0 812=0 825=0 827=0 828=0 829=0 830=0 831=0 832=0 833=0 834=0 835=0 836=0 "
      "837=0 838=0 839=0 840=0 841=0 842=0 843=0 844=0 845=0 846=0 847=0 848=0 849=0 850=0 1026=1 "
      "1032=16 1033=31 1034=12 1035=11 1036=3 1037=63 1038=16 1039=33 1040=12 1041=11 1042=3 "
      "1043=63 1045=0 1046=0 1047=0 1048=0 1049=60 1050=1 1051=0 1052=0 1053=0 1054=0 1055=128 "
      "1057=35 1058=1 1059=0 1060=0 1061=0 1062=0 1063=0 1064=0 1065=0 1066=0 1067=1 1068=15 "
      "1069=3 1070=25 1071=25 1073=0 1074=86 1075=3 1076=0 1078=12 1079=0 1080=1 1081=0 1282=1 "
      "1288=16 1289=31 1290=12 1291=11 1292=3 1293=63 1294=16 1295=33 1296=12 1297=11 1298=3 "
      "1299=63 1301=0 1302=0 1303=0 1304=0 1305=60 1306=1 1307=0 1308=0 1309=0 1310=0 1311=128 "
      "1313=51 1314=1 1315=0 1316=0 1317=0 1318=0 1319=0 1320=0 1321=0 1322=5 1323=1 1324=15 "
      "1325=3 1326=25 1327=25 1329=0 1330=66 1331=3 1332=0 1334=12 1335=0 1336=0 1337=3 2318=2 "
      "2371=1 2377=5 2378=5 2563=3 2564=0 2565=3 2884=31 2885=0 2886=0 2887=0 2888=10 2890=0 "
      "1044=1 1300=1 28=1 2852=219 2853=2";
  std::vector<uint16_t> addresses, values;
  std::istringstream in(golden);
  // Extraction splits at spaces, and each token is cut at its first equals sign.
  for (std::string pair; in >> pair;) {
    const auto eq = pair.find('=');
    addresses.push_back(static_cast<uint16_t>(std::stoi(pair.substr(0, eq))));
    values.push_back(static_cast<uint16_t>(std::stoi(pair.substr(eq + 1))));
  }
  // Catches a damaged golden string before it is blamed on the planner.
  ASSERT_EQ(addresses.size(), SI5346_API::kImageEntries);

  SI5346_API planner;
  Values v{0, 312.5, kRef, 312.5};
  ASSERT_TRUE(plan(planner, v, 1, 5413).ok());
  // Compares the lists themselves rather than image_of, which would hide the write order and the
  // first writes to 2852 and 2853.
  EXPECT_EQ(planner.RegisterAddresses, addresses);
  EXPECT_EQ(planner.RegisterValues, values);
  // Mode 2 plans like mode 1.
  Values w{0, 312.5, kRef, 312.5};
  ASSERT_TRUE(plan(planner, w, 2, 5413).ok());
  EXPECT_EQ(planner.RegisterValues, values);
}

// Mode 0 is the mode-1 image with seven fixed entries changed (register 64 by board).
TEST(SI5346, Mode0ImageChanges) {
  // From 50 MHz, P is 25 instead of 79 and X is 1250 / 2 = 625 instead of 632, so these registers
  // differ for a reason of their own. V stays 1250, so the n_num registers from 770 are still
  // compared.
  const std::set<uint16_t> pll_a_fields = {520, 521, 522, 523, 524, 525, 1045, 1046, 1047, 1048,
                                           1049, 1050, 1051, 1052, 1053, 1054, 1055};
  SI5346_API reference;
  Values v1{0, 312.5, kRef, 312.5};
  ASSERT_TRUE(plan(reference, v1, 1, 5413).ok());
  for (int board : {5126, 5413, 5546, 5661, 5891, 5968}) {
    SCOPED_TRACE(board);
    std::map<uint16_t, uint16_t> changed = {{279, 1}, {1057, 3}, {1074, 66}, {1313, 3}, {2564, 3}, {2884, 63}};
    // The reference image has 2 here, so this entry differs from mode 1 on every board in the
    // list.
    changed[64] = (board == 5413 || board == 5546 || board == 5661 || board == 5891) ? 0 : 4;
    SI5346_API planner;
    // 50 is passed explicitly because board 5891 keeps the caller's A_in, while 5126, for example,
    // forces 50 itself.
    Values v0{50, 312.5, kRef, 312.5};
    ASSERT_TRUE(plan(planner, v0, 0, board).ok());
    // The loop compares by position, which means something only if both images list the same
    // addresses in the same order.
    ASSERT_EQ(planner.RegisterAddresses, reference.RegisterAddresses);
    for (std::size_t i = 0; i < planner.RegisterAddresses.size(); ++i) {
      const uint16_t address = planner.RegisterAddresses[i];
      if (pll_a_fields.count(address) != 0) continue;  // PLL A runs from 50 MHz here
      const auto it = changed.find(address);
      EXPECT_EQ(planner.RegisterValues[i], it != changed.end() ? it->second : reference.RegisterValues[i])
          << "register " << address;
    }
  }
}

// Requests the search cannot satisfy fail with empty lists and untouched values.
TEST(SI5346, UnsatisfiableRequestsFailCleanly) {
  struct Case {
    const char* name;
    int mode, board;
    Values in;
    PlanError error;
    // 0 is PLL A, 1 is PLL B and -1 means that the request failed before either was tried.
    int failed_pll;
  } const cases[] = {
      {"output above 710 MHz", 1, 5413, {0, 720, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      {"PLL B above 1420 MHz", 1, 5413, {0, 312.5, kRef, 710.5}, PlanError::kOutputOutOfRange, 1},
      {"input below 1 MHz", 1, 5413, {0, 312.5, 0.5, 312.5}, PlanError::kInputOutOfRange, 0},
      {"mode 0 PLL B input below 1 MHz", 0, 5126, {50, 312.5, 0.9, 312.5}, PlanError::kInputOutOfRange, 1},
      {"zero input", 1, 5413, {0, 312.5, 0, 312.5}, PlanError::kInputOutOfRange, 0},
      {"NaN input", 1, 5413, {0, 312.5, kNaN, 312.5}, PlanError::kInputOutOfRange, 0},
      {"infinite input", 1, 5413, {0, 312.5, kInf, 312.5}, PlanError::kInputOutOfRange, 0},
      {"huge input", 1, 5413, {0, 312.5, 1e20, 312.5}, PlanError::kInputOutOfRange, 0},
      {"zero output", 1, 5413, {0, 0, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      {"negative output", 1, 5413, {0, 312.5, kRef, -312.5}, PlanError::kOutputOutOfRange, 1},
      {"NaN output", 1, 5413, {0, kNaN, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      {"infinite output", 1, 5413, {0, kInf, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      {"output too low for R", 1, 5413, {0, 1e-6, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      // PFD 3 MHz: the ratio check rejects every R of the window.
      {"PFD above 2 MHz", 0, 5891, {3, 312.5, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      {"PFD above 2 MHz, low output", 0, 5891, {3, 0.01, kRef, 312.5}, PlanError::kOutputOutOfRange, 0},
      {"mode 3", 3, 5413, {0, 312.5, kRef, 312.5}, PlanError::kUnknownMode, -1},
      {"mode -1", -1, 5413, {0, 312.5, kRef, 312.5}, PlanError::kUnknownMode, -1},
  };
  // In mode 1 a bad b_in reaches both PLLs, and the failure is reported for PLL A. An output of
  // 720 fails because even R = 2 gives 1440. An output of 1e-6 would need R = 710000000, and R / 2
  // - 1 = 354999999 does not fit in three registers, whose limit is 16777215.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SI5346_API planner;
    Values good{0, 312.5, kRef, 312.5};
    // Without this first plan, empty lists would prove nothing about clearing.
    ASSERT_TRUE(plan(planner, good, 1, 5413).ok());  // lists full from an earlier plan
    Values v = c.in;
    const PlanResult r = plan(planner, v, c.mode, c.board);
    EXPECT_FALSE(r);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(r.failed_pll, c.failed_pll);
    EXPECT_TRUE(planner.RegisterAddresses.empty());
    EXPECT_TRUE(planner.RegisterValues.empty());
    // Compares bytes because NaN is not equal to itself, so == would fail the NaN rows even when
    // nothing was written.
    EXPECT_EQ(std::memcmp(&v, &c.in, sizeof v), 0) << "values written back";
  }
  SI5346_API planner;
  double x = 1;
  EXPECT_EQ(planner.PlanFrequencies(&x, &x, nullptr, &x, 1, PlannerOptionsOf(board_type_row(5413))).error, PlanError::kNullArgument);
}

// The exact interface writes the achieved values back as Decimal.
TEST(SI5346, ExactInterfaceUpdatesTheValues) {
  SI5346_API planner;
  // 312.501 is built from text because no double holds it exactly. 312.5 and 156.25 are exact in
  // binary and can come from doubles.
  Decimal a_in(7), fa(312.5), b_in(kRef), fb(Decimal(std::string("312.501")));
  const PlanResult r = planner.PlanFrequenciesExact(a_in, fa, b_in, fb, 0, PlannerOptionsOf(board_type_row(5126)));
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(a_in, Decimal(50));
  EXPECT_EQ(fa, Decimal(312.5));  // PFD 2: X = 625 is whole
  EXPECT_EQ(b_in, Decimal(kRef));
  EXPECT_EQ(fb, r.b.achieved);
  EXPECT_NEAR(fb.ToDouble(), 312.501, 312.501 * 1e-12);
  EXPECT_EQ(planner.RegisterAddresses.size(), SI5346_API::kImageEntries);
}

// Output frequencies of the line-rate operations: the rate over 82.5 above 17.5 Gbit/s,
// else over 33, in Hz rounded, plus an offset in Hz.
double direct_output_mhz(double rate, double offset_hz) {
  // Rounding to whole Hz leaves at most six decimals in MHz. 25.78125 / 82.5 and 10.3125 / 33 both
  // give 0.3125, hence 312.5 MHz; a rate of exactly 17.5 still uses 33.
  return std::round((rate > 17.5 ? rate / 82.5 : rate / 33) * 1e9 + offset_hz) / 1e6;
}

// Output frequency of a planned profile (revision value 0 of the 8W board and others).
double profile_output_mhz(double r, bool revision1) {
  if (r < 3) return r * 1000 / 16;
  if (r > 3 && r <= 5) return r * 1000 / 32;
  // The revision matters only between 15 and 16: a rate of 15.5 gives 15500 / 64 = 242.1875 MHz
  // with revision1 and 15500 / 100 = 155 MHz without.
  if (r > 5 && r <= (revision1 ? 16 : 15)) return r * 1000 / 64;
  return r * 1000 / 100;
}

// Returns void so that ASSERT can be used. A failed ASSERT leaves only this helper, and the sweep
// goes on with the next plan.
void expect_sound_plan(SI5346_API& planner, double a_in, double f_a, double f_b, int mode, int board) {
  Values v{a_in, f_a, kRef, f_b};
  const PlanResult r = plan(planner, v, mode, board);
  ASSERT_TRUE(r.ok()) << f_a << " " << f_b << " mode " << mode;
  ASSERT_EQ(planner.RegisterAddresses.size(), SI5346_API::kImageEntries);
  ASSERT_EQ(planner.RegisterValues.size(), SI5346_API::kImageEntries);
  for (uint16_t value : planner.RegisterValues) ASSERT_LE(value, 255);
  // The requested values come from the parameters, since `v` has already been overwritten.
  const double requested[2] = {f_a, f_b}, achieved[2] = {v.f_out_a, v.f_out_b};
  for (int k = 0; k < 2; ++k) {
    const PllPlan& p = k == 0 ? r.a : r.b;
    EXPECT_GE(p.v.ToDouble(), 710.0);
    // The bound is 1421 and not 1420 because PLL A is checked by the integer part of V.
    EXPECT_LT(p.v.ToDouble(), 1421.0);
    EXPECT_NEAR(achieved[k], requested[k], requested[k] * 1e-9) << "PLL " << k;
    // A ratio with at most nine decimals is represented exactly: the request is met.
    if ((p.x * Decimal(1e9)).ToUInt64(true) == (p.x * Decimal(1e9)).ToUInt64(false)) {
      EXPECT_EQ(achieved[k], requested[k]) << "PLL " << k << " X " << p.x;
    }
  }
}

TEST(SI5346, SweepOverTheLineRates) {
  std::vector<double> rates = {8.5,  10.3125, 12.16512, 14.025, 14.0625, 24.33024, 25.78125,
                               25.9524, 27.9524, 28.03, 28.05, 28.0, 30.0, 1.12, 2.24, 3.12,
                               3.74, 6.27, 9.0, 12.5, 14.0, 18.0, 24.0, 29.0, 29.88};
  // Adding 0.05 repeatedly gathers rounding error, and the 1e-9 of slack keeps 28.1 in the sweep.
  for (double r = 1.25; r <= 28.1 + 1e-9; r += 0.05) rates.push_back(r);
  const double ppm[] = {0, 1, -1, 100, -100, 300};
  // One planner serves the whole sweep, so the size checks also fail if a plan adds to the
  // previous image instead of replacing it.
  SI5346_API planner;
  for (double rate : rates) {
    SCOPED_TRACE(rate);
    for (double offset : ppm) {
      // The offset is ppm of the nominal output, in Hz: at 25.78125 and 100 ppm, 312500000 x 1e-4
      // = 31250 Hz, which gives 312.53125 MHz.
      const double f = direct_output_mhz(rate, (rate > 17.5 ? rate / 82.5 : rate / 33) * 1e9 * offset * 1e-6);
      expect_sound_plan(planner, 0, f, f, 1, 5413);
    }
    for (bool revision1 : {false, true}) {
      const double f = profile_output_mhz(rate, revision1);
      expect_sound_plan(planner, 50, f, f, 0, 5126);
    }
  }
}

}  // namespace
