// The Si5346 planner: dividers of both PLLs and the 378-entry register image.
#include "clocking/si5346.h"

#include <charconv>
#include <cmath>
#include <iterator>
#include <string>


namespace bertkit {
namespace {

// Fields of the image computed per plan; byte b of a multi-byte field is bits 8b..8b+7.
enum Field : uint8_t { kFixed, kPA, kPB, kRA, kRB, kNA, kNB, kMAN, kMAD, kMBN, kMBD, kFlagA, kFlagB };

struct ImageEntry {
  uint16_t address;
  uint8_t value;       // the value of a fixed entry
  Field field = kFixed;
  uint8_t byte = 0;
};

// The image of mode 1 in write order.
constexpr ImageEntry kImage[] = {
    {2852, 216}, {2853, 0}, {11, 108}, {22, 3}, {23, 28}, {24, 170}, {25, 204}, {26, 207}, {43, 2},
    {44, 5}, {45, 17}, {46, 57}, {47, 0}, {48, 0}, {49, 0}, {50, 57}, {51, 0}, {52, 0}, {53, 0},
    {54, 57}, {55, 0}, {56, 0}, {57, 0}, {58, 57}, {59, 0}, {60, 0}, {61, 0}, {63, 85}, {64, 2},
    {65, 12}, {66, 0}, {67, 12}, {68, 0}, {69, 12}, {70, 50}, {71, 0}, {72, 50}, {73, 0}, {74, 50},
    {75, 0}, {76, 50}, {77, 0}, {78, 5}, {79, 5}, {81, 3}, {82, 0}, {83, 3}, {84, 0}, {85, 3},
    {86, 0}, {87, 3}, {88, 0}, {89, 51}, {90, 0}, {91, 0}, {92, 0}, {93, 1}, {94, 0}, {95, 0},
    {96, 0}, {97, 0}, {98, 0}, {99, 0}, {100, 0}, {101, 1}, {102, 0}, {103, 0}, {104, 0}, {105, 0},
    {146, 0}, {147, 0}, {149, 0}, {150, 0}, {152, 0}, {154, 3}, {155, 17}, {157, 0}, {158, 34},
    {160, 0}, {162, 3}, {163, 120}, {164, 190}, {165, 9}, {166, 0}, {167, 0}, {168, 120},
    {169, 190}, {170, 9}, {171, 0}, {172, 0}, {258, 1}, {274, 0, kFlagA, 0}, {275, 9}, {276, 107},
    {277, 0}, {278, 1}, {279, 2}, {280, 9}, {281, 107}, {282, 0}, {283, 0}, {294, 0, kFlagB, 0},
    {295, 9}, {296, 107}, {297, 1}, {298, 2}, {299, 0, kFlagB, 0}, {300, 9}, {301, 107}, {302, 1},
    {303, 2}, {319, 0}, {320, 0}, {321, 64}, {322, 255}, {514, 0}, {515, 0}, {516, 0}, {517, 0},
    {518, 0}, {520, 0, kPA, 0}, {521, 0, kPA, 1}, {522, 0, kPA, 2}, {523, 0, kPA, 3},
    {524, 0, kPA, 4}, {525, 0, kPA, 5}, {526, 1}, {527, 0}, {528, 0}, {529, 0}, {530, 0}, {531, 0},
    {532, 0}, {533, 0}, {534, 0}, {535, 0}, {536, 0}, {537, 0}, {538, 0}, {539, 0},
    {540, 0, kPB, 0}, {541, 0, kPB, 1}, {542, 0, kPB, 2}, {543, 0, kPB, 3}, {544, 0, kPB, 4},
    {545, 0, kPB, 5}, {546, 1}, {547, 0}, {548, 0}, {549, 0}, {550, 0}, {551, 0}, {552, 0},
    {553, 0}, {554, 0}, {555, 0}, {556, 0}, {557, 0}, {558, 0}, {559, 0}, {561, 3}, {562, 3},
    {563, 3}, {564, 3}, {565, 0}, {566, 0}, {567, 0}, {568, 0}, {569, 142}, {570, 0}, {571, 0},
    {572, 0}, {573, 0}, {574, 128}, {576, 0}, {577, 0}, {578, 0}, {579, 0}, {580, 0}, {581, 0},
    {582, 0}, {592, 0, kRA, 0}, {593, 0, kRA, 1}, {594, 0, kRA, 2}, {595, 0, kRA, 0},
    {596, 0, kRA, 1}, {597, 0, kRA, 2}, {604, 0, kRB, 0}, {605, 0, kRB, 1}, {606, 0, kRB, 2},
    {607, 0, kRB, 0}, {608, 0, kRB, 1}, {609, 0, kRB, 2}, {619, 0}, {620, 0}, {621, 0}, {622, 0},
    {623, 0}, {624, 0}, {625, 0}, {626, 0}, {770, 0, kNA, 0}, {771, 0, kNA, 1}, {772, 0, kNA, 2},
    {773, 0, kNA, 3}, {774, 0, kNA, 4}, {775, 0, kNA, 5}, {776, 0}, {777, 0}, {778, 0}, {779, 160},
    {781, 0, kNB, 0}, {782, 0, kNB, 1}, {783, 0, kNB, 2}, {784, 0, kNB, 3}, {785, 0, kNB, 4},
    {786, 0, kNB, 5}, {787, 0}, {788, 0}, {789, 0}, {790, 160}, {792, 0}, {793, 0}, {794, 0},
    {795, 0}, {796, 0}, {797, 0}, {798, 0}, {799, 0}, {800, 0}, {801, 0}, {803, 0}, {804, 0},
    {805, 0}, {806, 0}, {807, 0}, {808, 0}, {809, 0}, {810, 0}, {811, 0}, {812, 0}, {825, 0},
    {827, 0}, {828, 0}, {829, 0}, {830, 0}, {831, 0}, {832, 0}, {833, 0}, {834, 0}, {835, 0},
    {836, 0}, {837, 0}, {838, 0}, {839, 0}, {840, 0}, {841, 0}, {842, 0}, {843, 0}, {844, 0},
    {845, 0}, {846, 0}, {847, 0}, {848, 0}, {849, 0}, {850, 0}, {1026, 1}, {1032, 16}, {1033, 31},
    {1034, 12}, {1035, 11}, {1036, 3}, {1037, 63}, {1038, 16}, {1039, 33}, {1040, 12}, {1041, 11},
    {1042, 3}, {1043, 63}, {1045, 0, kMAN, 0}, {1046, 0, kMAN, 1}, {1047, 0, kMAN, 2},
    {1048, 0, kMAN, 3}, {1049, 0, kMAN, 4}, {1050, 0, kMAN, 5}, {1051, 0, kMAN, 6},
    {1052, 0, kMAD, 0}, {1053, 0, kMAD, 1}, {1054, 0, kMAD, 2}, {1055, 0, kMAD, 3}, {1057, 35},
    {1058, 1}, {1059, 0}, {1060, 0}, {1061, 0}, {1062, 0}, {1063, 0}, {1064, 0}, {1065, 0},
    {1066, 0}, {1067, 1}, {1068, 15}, {1069, 3}, {1070, 25}, {1071, 25}, {1073, 0}, {1074, 86},
    {1075, 3}, {1076, 0}, {1078, 12}, {1079, 0}, {1080, 1}, {1081, 0}, {1282, 1}, {1288, 16},
    {1289, 31}, {1290, 12}, {1291, 11}, {1292, 3}, {1293, 63}, {1294, 16}, {1295, 33}, {1296, 12},
    {1297, 11}, {1298, 3}, {1299, 63}, {1301, 0, kMBN, 0}, {1302, 0, kMBN, 1}, {1303, 0, kMBN, 2},
    {1304, 0, kMBN, 3}, {1305, 0, kMBN, 4}, {1306, 0, kMBN, 5}, {1307, 0, kMBN, 6},
    {1308, 0, kMBD, 0}, {1309, 0, kMBD, 1}, {1310, 0, kMBD, 2}, {1311, 0, kMBD, 3}, {1313, 51},
    {1314, 1}, {1315, 0}, {1316, 0}, {1317, 0}, {1318, 0}, {1319, 0}, {1320, 0}, {1321, 0},
    {1322, 5}, {1323, 1}, {1324, 15}, {1325, 3}, {1326, 25}, {1327, 25}, {1329, 0}, {1330, 66},
    {1331, 3}, {1332, 0}, {1334, 12}, {1335, 0}, {1336, 0}, {1337, 3}, {2318, 2}, {2371, 1},
    {2377, 5}, {2378, 5}, {2563, 3}, {2564, 0}, {2565, 3}, {2884, 31}, {2885, 0}, {2886, 0},
    {2887, 0}, {2888, 10}, {2890, 0}, {1044, 1}, {1300, 1}, {28, 1}, {2852, 219}, {2853, 2},
};
static_assert(std::size(kImage) == SI5346_API::kImageEntries);

// Mode 0 (profile files) changes these entries; register 64 depends on the board.
struct Override {
  uint16_t address;
  uint8_t value;
};
constexpr Override kProfileOverrides[] = {{279, 1}, {1057, 3}, {1074, 66}, {1313, 3}, {2564, 3}, {2884, 63}};
constexpr uint16_t kRegister64 = 64;

constexpr uint64_t kNDenominator = 0xA0000000ull;  // 2684354560
constexpr uint64_t kWholeDenominator = 1ull << 31;
constexpr uint64_t kMaxInputDivider = (1ull << 48) - 1;  // 48-bit field
constexpr uint64_t kMaxOutputDivider = 1ull << 25;       // R / 2 - 1 in 24 bits
// Candidates of R tried inside the 710..1420 MHz window before giving up. With a PFD of
// at most 2 MHz the first candidate is always taken; above 2 MHz (PLL A of mode 0, whose
// P rounds down) the check against half of V rejects nearly every candidate, and the
// window of a very low output is not searched to its end.
constexpr int kMaxWindowCandidates = 4096;

struct PllInput {
  Decimal f_in, f_out;
  bool pll_a;         // PLL A: integer part of V against the window, whole X by its integer part
  bool floor_half;    // mode 0, PLL A: P not below the integer part of F_in / 2
};

PlanError plan_pll(const PllInput& in, PllPlan& out) {
  const Decimal one(1), two(2);
  // Input divider: the smallest P >= 1 not below F_in / 2 and not above F_in x 1000 / 8.
  if (!(in.f_in >= one)) return PlanError::kInputOutOfRange;  // also NaN
  const Decimal half = in.f_in / two;
  if (!(half < Decimal(kMaxInputDivider))) return PlanError::kInputOutOfRange;
  uint64_t p = half.ToUInt64(in.floor_half);
  if (p < 1) p = 1;
  if (Decimal(p) > in.f_in * Decimal(1000) / Decimal(8)) return PlanError::kInputOutOfRange;
  const Decimal pfd = in.f_in / Decimal(p);
  if (pfd < one) return PlanError::kInputOutOfRange;

  // Output divider: the first even R whose V passes every check. R below the window (V <
  // 710) always fails, so the search starts just under it; it ends once V has passed 1420.
  if (!(in.f_out > Decimal(0))) return PlanError::kOutputOutOfRange;
  const Decimal below = Decimal(710) / (in.f_out * two);
  if (!(below < Decimal(kMaxOutputDivider))) return PlanError::kOutputOutOfRange;
  uint64_t r = 2 * below.ToUInt64(true);
  r = r > 4 ? r - 2 : 2;
  const Decimal top = in.pll_a ? Decimal(1421) : Decimal(1420);
  Decimal v, x;
  bool accepted = false;
  for (int in_window = 0; in_window < kMaxWindowCandidates && r <= kMaxOutputDivider; r += 2) {
    v = Decimal(r) * in.f_out;
    if (in.pll_a ? v >= top : v > top) break;  // every larger R lies above the window too
    if (v < Decimal(710)) continue;
    ++in_window;
    x = v / pfd;
    const uint64_t vi = v.ToUInt64(true), xi = x.ToUInt64(true);
    if (vi * 1000 / 8 < xi) continue;  // X above 125 V: a PFD below 8 kHz
    if (2 * (xi + 1) < vi) continue;   // integer part of X + 1 below half the integer part of V
    accepted = true;
    break;
  }
  if (!accepted) return PlanError::kOutputOutOfRange;

  const uint64_t n_num = (Decimal(14200) / v * Decimal(kNDenominator)).ToUInt64(true);

  // X as a fraction: whole when no digit shows within 12 decimals, else nine decimals
  // over 10^n, scaled by the largest power of two that keeps the denominator in 32 bits.
  const uint64_t xi = x.ToUInt64(true);
  uint64_t m_num, m_den;
  if ((x - Decimal(xi)) * Decimal(uint64_t{1000000000000}) < one) {
    m_den = kWholeDenominator;
    m_num = in.pll_a ? xi * kWholeDenominator : (x * Decimal(kWholeDenominator)).ToUInt64(true);
  } else {
    double den = 1.0;
    const double num = SI5346_API::ComputeFraction(x.ToDouble(), &den);
    if (den == 1.0) {  // no digit left at nine decimals: whole after all
      m_den = kWholeDenominator;
      m_num = static_cast<uint64_t>(num) * kWholeDenominator;
    } else {
      int s = 30;
      while (s > 0 && den * std::ldexp(1.0, s) > 4294967295.0) --s;
      m_den = static_cast<uint64_t>(den) << s;
      m_num = static_cast<uint64_t>(num) << s;
    }
  }

  out.P = p;
  out.R = static_cast<uint32_t>(r);
  out.pfd = pfd;
  out.v = v;
  out.x = x;
  out.n_num = n_num;
  out.m_num = m_num;
  out.m_den = m_den;
  out.flag = x.ToDouble() == in.f_out.ToDouble() ? 6 : 2;
  out.achieved = pfd * Decimal(m_num) / (Decimal(m_den) * Decimal(r));
  return PlanError::kNone;
}

uint8_t field_byte(const ImageEntry& e, const PllPlan& a, const PllPlan& b) {
  auto byte_of = [&](uint64_t value) { return static_cast<uint8_t>(value >> (8 * e.byte)); };
  switch (e.field) {
    case kPA: return byte_of(a.P);
    case kPB: return byte_of(b.P);
    case kRA: return byte_of(a.r_code());
    case kRB: return byte_of(b.r_code());
    case kNA: return byte_of(a.n_num & ((1ull << 44) - 1));
    case kNB: return byte_of(b.n_num & ((1ull << 44) - 1));
    case kMAN: return byte_of(a.m_num);
    case kMAD: return byte_of(a.m_den);
    case kMBN: return byte_of(b.m_num);
    case kMBD: return byte_of(b.m_den);
    case kFlagA: return a.flag;
    case kFlagB: return b.flag;
    case kFixed: break;
  }
  return e.value;
}

}  // namespace

double SI5346_API::ComputeFraction(double x, double* denominator) {
  double den = 1.0, num = x;
  double v = 0.0;
  const std::string rounded = FormatFixedTrimmed(x, 9);
  const auto parsed = std::from_chars(rounded.data(), rounded.data() + rounded.size(), v);
  if (parsed.ec == std::errc() && std::isfinite(v)) {
    const double g = std::trunc(v);
    const std::string text = FormatFixedTrimmed(v, 9);
    const auto point = text.find('.');
    const std::string digits = point == std::string::npos ? std::string() : text.substr(point + 1);
    num = g;
    if (!digits.empty()) {  // at most nine digits: t is exact
      double t = 0.0;
      std::from_chars(digits.data(), digits.data() + digits.size(), t);
      den = std::pow(10.0, static_cast<double>(digits.size()));
      num = den * g + (v < 0 ? -t : t);
    }
  }
  if (denominator != nullptr) *denominator = den;
  return num;
}

PlanResult SI5346_API::PlanFrequencies(double* a_in, double* f_out_a, double* b_in, double* f_out_b,
                                       int mode, const PlannerOptions& options) {
  if (a_in == nullptr || f_out_a == nullptr || b_in == nullptr || f_out_b == nullptr) {
    RegisterAddresses.clear();
    RegisterValues.clear();
    PlanResult result;
    result.error = PlanError::kNullArgument;
    return result;
  }
  Decimal a(*a_in), fa(*f_out_a), b(*b_in), fb(*f_out_b);
  PlanResult result = PlanFrequenciesExact(a, fa, b, fb, mode, options);
  if (result) {
    *a_in = a.ToDouble();
    *f_out_a = fa.ToDouble();
    *b_in = b.ToDouble();
    *f_out_b = fb.ToDouble();
  }
  return result;
}

PlanResult SI5346_API::PlanFrequenciesExact(Decimal& a_in, Decimal& f_out_a, Decimal& b_in, Decimal& f_out_b,
                                            int mode, const PlannerOptions& options) {
  RegisterAddresses.clear();
  RegisterValues.clear();
  PlanResult result;
  if (mode != kModeProfile && mode != kModeDirect && mode != kModeAlternate) {
    result.error = PlanError::kUnknownMode;
    return result;
  }
  const bool profile = mode == kModeProfile;
  const Decimal a_input =
      profile && !options.a_from_input ? Decimal(50) : a_in;
  const PllInput pll_a{profile ? a_input : b_in, f_out_a, true, profile};
  const PllInput pll_b{b_in, profile ? f_out_b : Decimal(f_out_b.ToDouble()), false, false};

  if ((result.error = plan_pll(pll_a, result.a)) != PlanError::kNone) {
    result.failed_pll = 0;
    return result;
  }
  if ((result.error = plan_pll(pll_b, result.b)) != PlanError::kNone) {
    result.failed_pll = 1;
    return result;
  }

  RegisterAddresses.reserve(kImageEntries);
  RegisterValues.reserve(kImageEntries);
  for (const ImageEntry& e : kImage) {
    uint8_t value = field_byte(e, result.a, result.b);
    if (profile) {
      if (e.address == kRegister64) value = static_cast<uint8_t>(options.register64);
      for (const Override& o : kProfileOverrides)
        if (o.address == e.address) value = o.value;
    }
    RegisterAddresses.push_back(e.address);
    RegisterValues.push_back(value);
  }
  a_in = a_input;
  f_out_a = result.a.achieved;
  f_out_b = result.b.achieved;
  return result;
}

}  // namespace bertkit
