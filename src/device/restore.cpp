// APIRestoreAllConfig: the settings the board keeps as status items, applied again (after
// a power cycle, say) through the operations that set them.
#include <cmath>

#include "device/device.h"
#include "signal/calibration_record.h"

namespace bertkit {
namespace {

// A pattern word from its double: truncated, negative and not-a-number give 0, and values
// beyond 64 bits its largest.
uint64_t word_of(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 18446744073709551615.0) return UINT64_MAX;
  return static_cast<uint64_t>(v);
}

// Status item 6 holds the user pattern as the board kept it, after any inversion the
// polarity flag asked for; the operation inverts what it is given by the same rule, so
// it is handed the complement where it will invert, and the board gets its word back.
uint64_t user_pattern_word(const DODodi_VAZ& d, int channel, uint64_t kept) {
  return user_pattern_inverted(d, channel) ? ~kept : kept;
}

}  // namespace

int DODodi_VAZ::RestoreAllConfig() {
  const BoardTypeRow& row = board();
  auto item = [this](int channel, int n) {
    double v = 0.0;
    Monitor(channel, static_cast<uint8_t>(n), &v);
    return v;
  };
  auto whole = [](double v) { return cal::TruncToInt32(v); };
  LineRateConfiguration(item(0, 1), whole(item(0, 0)));
  const double clock_out = item(0, 2);
  ClockOut(whole(clock_out * 0.25), whole(std::fmod(clock_out, 4.0)));
  for (int i = 0; i < row.restore_channels; ++i) {
    const double pattern = item(i, 5);
    SetPRBSPattern(i, whole(pattern), whole(item(i, 10)), whole(item(i, 8)), whole(item(i, 11)));
    if (pattern == 5.0) {
      if (row.restores_two_word_user_pattern)
        SetTxUserPattern61M(i, word_of(item(i, 28)), word_of(item(i, 6)));
      else
        SetTxUserPattern(i, user_pattern_word(*this, i, word_of(item(i, 6))));
    }
    OutputLevel(i, item(i, 9));
    DFESetValue(i, whole(item(i, 17)));
    if (row.restores_emphasis) {
      PreEmphasis(i, whole(item(i, 14)));
      PostEmphasis(i, whole(item(i, 15)));
    } else {
      PhaseSkew(i, item(i, 21));
      SetPMFrequency(i, item(i, 22));
      PMSJAmplitude(i, item(i, 23));
      PMRJAmplitude(i, item(i, 24));
      AMRJAmplitude(i, item(i, 25));
    }
  }
  return 1;
}

}  // namespace bertkit
