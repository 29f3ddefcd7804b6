// ClockSource_Z77_61M: the reference-clock choices for a line rate on the boards that
// take a fixed reference and a divider instead of a clock profile.
//
// For a rate r (Gbit/s) and each divisor d of the fixed list, the reference is
// r x 1000 / d MHz; it is a choice with multiplier 8 when it lies in 303.75..322.5 MHz and
// with multiplier 4 when it lies in 607.5..645 MHz (and always below 700 MHz), the VCO
// then running at reference x multiplier. Pure: no device, no socket.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

namespace bertkit {

struct ReferenceChoice {
  double rate = 0.0;        // Gbit/s, as given
  int32_t multiplier = 0;   // 8 or 4
  int32_t divisor = 0;      // one of ReferenceDivisors
  double reference = 0.0;   // MHz
  double vco = 0.0;         // MHz
};

class ClockSource_Z77_61M {
 public:
  static constexpr std::array<int32_t, 62> ReferenceDivisors = {
      4,   5,   6,   8,   10,  12,  14,  15,  16,  18,  20,  22,  24,  25,  26,  28,
      30,  32,  35,  36,  40,  42,  44,  45,  48,  50,  52,  54,  55,  56,  60,  64,
      65,  66,  70,  72,  75,  80,  84,  88,  90,  96,  100, 104, 105, 108, 110, 112,
      120, 125, 126, 128, 130, 132, 135, 140, 144, 150, 156, 160, 162, 165};

  double VcoLowMhz = 2430.0;
  double VcoHighMhz = 2580.0;
  double Ref8LowMhz = 303.75, Ref8HighMhz = 322.5;
  double Ref4LowMhz = 607.5, Ref4HighMhz = 645.0;
  double RefCeilingMhz = 700.0;
  // The candidates of the last call, in divisor order (8 before 4 for one divisor).
  std::vector<ReferenceChoice> Choices;

  // Builds the candidates for `rate` and returns the one at `index` (0-based); nothing
  // when the index is outside the list (a caller must then write nothing).
  std::optional<ReferenceChoice> SelectReference(double rate, int index);
};

}  // namespace bertkit
