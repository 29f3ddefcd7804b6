// APIRestoreAllConfig: the settings the board keeps as status items, applied again (after
// a power cycle, say) through the operations that set them.
#include <cmath>

#include "device/device.h"
#include "device/registers.h"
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
  auto item = [this](int channel, StatusItem n) {
    double v = 0.0;
    Monitor(channel, static_cast<uint8_t>(n), &v);
    return v;
  };
  auto whole = [](double v) { return TruncSaturating(v); };
  LineRateConfiguration(item(0, kItemRate), whole(item(0, kItemSource)));
  const double clock_out = item(0, kItemClockOut);
  ClockOut(whole(clock_out * 0.25), whole(std::fmod(clock_out, 4.0)));
  for (int i = 0; i < row.restore_channels; ++i) {
    const double pattern = item(i, kItemPattern);
    SetPRBSPattern(i, whole(pattern), whole(item(i, kItemOption1)), whole(item(i, kItemPolarity)), whole(item(i, kItemOption2)));
    if (pattern == 5.0) {
      if (row.restores_two_word_user_pattern)
        SetTxUserPattern61M(i, word_of(item(i, kItemUserWord61M)), word_of(item(i, kItemUserWord)));
      else
        SetTxUserPattern(i, user_pattern_word(*this, i, word_of(item(i, kItemUserWord))));
    }
    OutputLevel(i, item(i, kItemLevel));
    DFESetValue(i, whole(item(i, kItemDfe)));
    if (row.restores_emphasis) {
      PreEmphasis(i, whole(item(i, kItemPre)));
      PostEmphasis(i, whole(item(i, kItemPost)));
    } else {
      PhaseSkew(i, item(i, kItemSkew));
      SetPMFrequency(i, item(i, kItemPmFreq));
      PMSJAmplitude(i, item(i, kItemSj));
      PMRJAmplitude(i, item(i, kItemPmrj));
      AMRJAmplitude(i, item(i, kItemAmrj));
    }
  }
  return 1;
}

}  // namespace bertkit
