// Line rates of the calibrated-divider families: 8W (5968), 61M (5816) and 61Mrv2 (5853).
// A clock profile (or on one 8W variant a planned profile) sets the clock; each channel's
// rate divider goes to register 517 of its target, taken from the divider calibration
// stored on the board when it is valid (1..165), else from the family's default rule, and
// each divider write is confirmed through the sub-board probe.
#include "clocking/line_rate.h"
#include "device/codes_per_ui.h"
#include "device/device.h"
#include "device/registers.h"
#include "link/timing.h"

namespace bertkit {
namespace {

using namespace reg::clocking;

constexpr int kDividerSettleMs = 100;  // after the profile, before the calibration is read
constexpr int kDividerRepeats = 2;

bool valid_divider(int d) { return d >= 1 && d <= 165; }

// The 8W line rate from a clock profile, or from a planned profile when `planned`.
int eight_w_line_rate(DODodi_VAZ& d, double r, int source, bool planned, double* a, double* f, double* b, double* g) {
  if (source < 0 || source >= kTargets) return 0;
  d.LineRateWrite(static_cast<uint16_t>(source), kClockControl, 0);
  d.SetLineRates(0, 3, r);
  d.SetPhaseSteps(0, 3, 0, kCalibratedStepCodesPerUi);
  const int loaded = planned ? d.WritePlannedProfile(r, a, f, b, g) : d.LoadProfile(r);
  if (loaded == 0) return 0;
  pause_ms(kDividerSettleMs);
  // Channel 0's calibration serves every channel.
  const int calibrated = d.ReadAvogoDividerCalibration(0, d.ChannelLineRate[0]);
  auto divider = [&](int channel) {
    return valid_divider(calibrated) ? calibrated
                                     : DefaultDivider8W(d.ChannelLineRate[static_cast<std::size_t>(channel)], d.Revisions.Rev8W1);
  };
  d.DividerWriteWithRetry(0, divider(0));
  if (d.Revisions.Ch1MirrorFlag == 1) d.DividerWriteWithRetry(1, divider(1));
  d.DividerWriteWithRetry(2, divider(2));
  if (d.Revisions.Rev8W2 == 1) d.DividerWriteWithRetry(3, divider(3));
  for (int k = 0; k < 4; ++k) {
    d.RecordChannel(k, d.ChannelLineRate[0], d.ChannelLineRate[static_cast<std::size_t>(k)], source);
    d.PhaseStepPs[static_cast<std::size_t>(k)] = 1000.0 / (d.ChannelLineRate[0] * kCalibratedStepCodesPerUi);
    d.LineRate.ChannelClockSource[static_cast<std::size_t>(k)] = source;
  }
  return d.LastStatus;
}

}  // namespace

// Above the rule's last band the divider of that band is used.
int DefaultDivider61M(double r) {
  if (r <= 3) return 16;
  if (r <= 5) return 32;
  if (r <= 15) return 66;
  return 100;
}

int DefaultDivider8W(double r, int first_revision) {
  if (r <= 3) return 16;
  if (r <= 5) return 32;
  if (first_revision == 1) return 64;
  if (r <= 15) return 64;
  return 100;
}

bool DODodi_VAZ::DividerWriteWithRetry(uint16_t target, int divider) {
  LineRateWrite(target, kDivider, static_cast<uint16_t>(divider));
  bool answered = DetectSubBoard(target);
  for (int repeat = 0; repeat < kDividerRepeats && !answered; ++repeat) {
    LineRateWrite(target, kDivider, static_cast<uint16_t>(divider));
    answered = DetectSubBoard(target);
  }
  return answered;
}

int DODodi_VAZ::LineRateConfigurationBert8W(double r, int source) {
  return eight_w_line_rate(*this, r, source, false, nullptr, nullptr, nullptr, nullptr);
}

int DODodi_VAZ::RHXLineRateConfigurationBert8W(double r, int source, double* a, double* f, double* b, double* g) {
  return eight_w_line_rate(*this, r, source, true, a, f, b, g);
}

int DODodi_VAZ::LineRateConfigurationBert61M(int pair, double r1, double r2, int source, int d1, int d2) {
  if (source < 0 || source >= kTargets) return 0;
  const bool written = LineRateWrite(static_cast<uint16_t>(source), kClockControl, 0);
  if (pair != 0 && pair != 1) return written ? 1 : 0;
  const int c1 = 2 * pair, c2 = c1 + 1;
  SetLineRates(c1, c1, r1);
  SetLineRates(c2, c2, r2);
  SetPhaseSteps(c1, c2, 0, kCalibratedStepCodesPerUi);
  if (LoadPairProfileAt(static_cast<uint16_t>(pair), r1, r2) == 0) return 0;
  LineRate.HighRateFlag = r1 >= 15 ? 1 : 0;
  LineRateWrite(static_cast<uint16_t>(c1), kRateBand, static_cast<uint16_t>(LineRate.HighRateFlag * 64));
  LineRateWrite(static_cast<uint16_t>(c1), kDivider, static_cast<uint16_t>(d1));
  LineRate.HighRateFlag = r2 >= 15 ? 1 : 0;
  LineRateWrite(static_cast<uint16_t>(c2), kRateBand, static_cast<uint16_t>(LineRate.HighRateFlag * 64));
  LineRateWrite(static_cast<uint16_t>(c2), kDivider, static_cast<uint16_t>(d2));
  RecordChannel(c1, r1, r1, source);
  RecordChannel(c2, r2, r2, source);
  SetPhaseSteps(c1, c2, 0, kCalibratedStepCodesPerUi);
  SetClockSources(0, 3, source);
  return LastStatus;
}

int DODodi_VAZ::LineRateConfigurationBert61Mrv2(int pair, double r1, double r2, int source, int index) {
  if (source == 2) {
    // The fixed reference: the divider of the chosen reference to every target.
    const auto choice = ClockSource.SelectReference(r1, index);
    if (!choice) return 0;
    LineRateWrite(0, kClockControl, 0);
    SetLineRates(0, 3, r1);
    SetPhaseSteps(0, 3, 0, kCalibratedStepCodesPerUi);
    bool answered = false;
    int repeats = 0;  // shared by the four targets
    for (uint16_t t = 0; t < 4; ++t) {
      LineRateWrite(t, kDivider, static_cast<uint16_t>(choice->divisor));
      answered = DetectSubBoard(t);
      while (!answered && repeats < kDividerRepeats) {
        ++repeats;
        LineRateWrite(t, kDivider, static_cast<uint16_t>(choice->divisor));
        answered = DetectSubBoard(t);
      }
    }
    return answered ? 1 : 0;
  }
  if (source != 0 && source != 1) return 0;
  LineRateWrite(static_cast<uint16_t>(source), kClockControl, 0);
  if (pair != 0 && pair != 1) return 0;
  const int c1 = 2 * pair, c2 = c1 + 1;
  SetLineRates(c1, c1, r1);
  SetLineRates(c2, c2, r2);
  SetPhaseSteps(c1, c2, 0, kCalibratedStepCodesPerUi);
  if (LoadPairProfileAt(static_cast<uint16_t>(pair), r1, r2) == 0) return 0;
  pause_ms(kDividerSettleMs);
  const int d1 = ReadAvogoDividerCalibration(c1, r1);
  DividerWriteWithRetry(static_cast<uint16_t>(c1), valid_divider(d1) ? d1 : DefaultDivider61M(r1));
  const int d2 = ReadAvogoDividerCalibration(c2, r2);
  DividerWriteWithRetry(static_cast<uint16_t>(c2), valid_divider(d2) ? d2 : DefaultDivider61M(r2));
  RecordChannel(c1, r1, r1, source);
  RecordChannel(c2, r2, r2, source);
  SetPhaseSteps(c1, c2, 0, kCalibratedStepCodesPerUi);
  SetClockSources(c1, c2, source);
  return LastStatus;
}

}  // namespace bertkit
