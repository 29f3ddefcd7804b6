// SI5346_API: computes the complete register image of the Si5346 clock generator from the
// wanted frequencies of its two synthesis paths (PLL A and PLL B).
//
// For each PLL: input divider P (PFD = F_in / P), the lowest even output divider R that
// puts V = R x F_out into 710..1420 MHz, the feedback ratio X = V / PFD as M_num / M_den,
// N = 14200 / V as N_num / 0xA0000000. The results are merged into a fixed image of 378
// chip register writes (address = page x 256 + register, value 0..255), which the caller
// writes to the chip in list order. All frequencies are in MHz and all arithmetic is in
// Decimal, so that ratios such as 1250 / (156.25 / 79) come out exact.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "clocking/decimal.h"

namespace bertkit {

enum class PlanError : uint8_t {
  kNone = 0,
  kUnknownMode,        // a mode other than 0, 1 or 2
  kInputOutOfRange,    // the PLL input gives no PFD of at least 1 MHz (below 1 MHz, NaN, too large)
  kOutputOutOfRange,   // no even R gives 710 <= R x F_out <= 1420 MHz with the ratio checks
  kNullArgument,       // the double interface was given a NULL pointer
};

// What was computed for one PLL.
struct PllPlan {
  uint64_t P = 0;         // input divider
  uint32_t R = 0;         // output divider (even); the chip takes R / 2 - 1
  Decimal pfd, v, x;      // F_in / P, R x F_out, V / PFD
  uint64_t n_num = 0;     // N x 0xA0000000
  uint64_t m_num = 0, m_den = 0;
  uint8_t flag = 0;       // 6 when X equals the requested output frequency, else 2
  Decimal achieved;       // PFD x M_num / (M_den x R): what the chip will produce
  uint32_t r_code() const { return R / 2 - 1; }
};

struct PlanResult {
  PlanError error = PlanError::kNone;
  int failed_pll = -1;  // 0 = PLL A, 1 = PLL B when error names a PLL, else -1
  PllPlan a, b;
  bool ok() const { return error == PlanError::kNone; }
  explicit operator bool() const { return ok(); }
};

// What a board's plan of a profile (mode 0) takes from the board: the value of register 64
// in the image, and whether PLL A is planned from the caller's A_in (else from 50 MHz).
struct PlannerOptions {
  int register64 = 4;
  bool a_from_input = false;
};

class SI5346_API {
 public:
  // Modes: 1 plans both PLLs from the third value (B_in), as the line-rate operations do;
  // 0 plans PLL A from A_in (forced to 50 unless the options plan it from its input)
  // and PLL B from B_in, for profile files; 2 plans like 1.
  static constexpr int kModeProfile = 0;
  static constexpr int kModeDirect = 1;
  static constexpr int kModeAlternate = 2;
  static constexpr std::size_t kImageEntries = 378;

  // numerator / *denominator = x rounded to at most nine decimals, *denominator = 10^n
  // with n the decimals kept (632.5 -> 6325 / 10). A value without decimals at nine
  // digits gives x rounded / 1. Never throws.
  static double ComputeFraction(double x, double* denominator);

  // The double interface: converts the four values, plans, and writes the achieved values
  // back (A_in too, where mode 0 forced it). On failure the lists are empty and the four
  // values are left as they were.
  [[nodiscard]] PlanResult PlanFrequencies(double* a_in, double* f_out_a, double* b_in, double* f_out_b,
                                           int mode, const PlannerOptions& options);
  // Fills the two lists (378 entries) and updates the four values; on failure the lists
  // are empty and the values untouched.
  [[nodiscard]] PlanResult PlanFrequenciesExact(Decimal& a_in, Decimal& f_out_a, Decimal& b_in,
                                                Decimal& f_out_b, int mode, const PlannerOptions& options);

  // The image of the last call, emptied at the start of every call.
  std::vector<uint16_t> RegisterAddresses;
  std::vector<uint16_t> RegisterValues;
};

}  // namespace bertkit
