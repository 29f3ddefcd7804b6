// Line-rate configuration of every board family except the calibrated-divider ones
// (divider_rates.cpp): the clock (a profile, a planned Si5346 image, or only a rate
// index), the firmware's rate registers, the status items that survive a power cycle, and
// the device fields the measurements read (ChannelLineRate, PhaseStepPs, VerticalStepMv).
//
// Every transaction's result lands in LastStatus; an operation returns LastStatus after
// its last write unless it says otherwise. Nothing is undone when an operation stops
// early. Channel and target arguments outside the board's 16 targets fail with no traffic.
#include <cmath>

#include "clocking/line_rate.h"
#include "device/channel_rule.h"
#include "device/codes_per_ui.h"
#include "device/device.h"
#include "device/registers.h"

namespace bertkit {
namespace {

using namespace reg::clocking;

// ChannelCount - 1, within the channel slots.
int LastChannel(const DODodi_VAZ& d) {
  // Both ends are clamped for the loops that use this as an inclusive bound: a count above
  // kChannelSlots can't index past the per-channel arrays, and a count of 0 gives -1, so those
  // loops make no pass.
  return (d.ChannelCount > kChannelSlots ? kChannelSlots : d.ChannelCount) - 1;
}

// The equaliser setting kept for the rate's band (status item 40 below 15 Gbit/s, 41 from
// there) goes back through apiDFEEnable (channel, 1) and APIDFESetValue (channel, value),
// the receiver operations' call point, when it is one of 0..15.
void RestoreDfeFromMonitor(DODodi_VAZ& d, int channel, double rate) {
  // Starts outside 0..15, so a read that stores nothing fails the range test and the equaliser is
  // left alone.
  double value = -1.0;
  d.Monitor(channel, static_cast<uint8_t>(rate < 15 ? kItemDfeLowRate : kItemDfeHighRate), &value);
  // Phrased as a negated "in range" so that NaN is refused too. A fraction that passes is cut off
  // by the cast below: 7.9 is set as 7.
  if (!(value >= 0.0 && value <= 15.0)) return;
  d.DFEEnable(channel, 1);
  d.DFESetValue(channel, static_cast<int>(value));
}


constexpr int kFixedChannels = 8;   // the channels the generic operations record
constexpr double kPlannerInputMhz = 156.25;

bool evb_rate(double r) {
  for (double v : kEvbShortProfileRates)
    if (r == v) return true;
  return false;
}

// The rate index the generic boards program their clock from (0: any other rate).
int rate_index(double r) {
  // The position in this table is the contract with the board: the index is position + 1, so
  // 10.3125 gives 1 and 28.05 gives 9. Rates match by exact comparison, and inserting or
  // reordering entries would renumber the ones behind them. The loop bound must follow the table's
  // length.
  constexpr double kIndexed[] = {10.3125, 12.16512, 14.025, 14.0625, 24.33024, 25.78125, 25.9524, 28.03, 28.05};
  for (int i = 0; i < 9; ++i)
    if (r == kIndexed[i]) return i + 1;
  return 0;
}

// The tail of every configuration whose clock image is loaded whole (a planned image or a
// profile): rate band with the loaded-clock bits, firmware rate, the status items of
// channel 0, and clock source 1 for every channel.
int FinishLoadedClock(DODodi_VAZ& d, double r) {
  // Reads ChannelLineRate[0] rather than r, so the caller must have run SetLineRates first. The
  // word is then 64 + 5 = 69 from 20 Gbit/s up (25.78125) and 5 below it (10.3125).
  d.LineRate.HighRateFlag = d.ChannelLineRate[0] >= 20 ? 1 : 0;
  d.LineRateWrite(0, kRateBand, static_cast<uint16_t>(d.LineRate.HighRateFlag * 64 + 5));
  d.LineRateWrite(0, kFirmwareRate, 1);
  d.LineRateItem(0, kItemRate, d.ChannelLineRate[0]);
  d.LineRateItem(0, kItemSource, 1.0);
  d.SetPhaseSteps(0, LastChannel(d), 0, kStandardCodesPerUi);
  d.SetClockSources(0, LastChannel(d), 1);
  d.VerticalStepMv = VerticalStepForRate(r);
  // Still the result of the kItemSource write, since the steps after it only fill in device
  // fields.
  return d.LastStatus;
}

}  // namespace

// The fraction is dropped, not rounded: 25.78125 gives 25781. The cast keeps the low 16 bits, so
// the word stands for the rate only up to 65.535 Gbit/s.
uint16_t MbpsWord(double rate) { return static_cast<uint16_t>(TruncSaturating(rate * 1000.0)); }

// Exactly 15 still takes the 1.5 mV step, whereas RestoreDfeFromMonitor already counts 15 as the
// high band.
double VerticalStepForRate(double rate) { return rate <= 15.0 ? 1.5 : 1.73; }

bool DODodi_VAZ::LineRateWrite(uint16_t target, uint16_t address, uint16_t value) {
  LastStatus = WriteReg(target, address, value) ? 1 : 0;
  return LastStatus != 0;
}

int DODodi_VAZ::LineRateItem(int channel, int item, double value) {
  LastStatus = WriteStatusToEEProm(channel, static_cast<uint16_t>(item), value);
  return LastStatus;
}

// The status items go first and the firmware rate last, so the return value is that of
// SaveLineRatetoFW and says nothing about the items. The two rates are separate because a caller
// may store one rate for the channel and hand the firmware another.
int DODodi_VAZ::RecordChannel(int channel, double status_rate, double firmware_rate, int source,
                              std::initializer_list<StatusItemValue> extra) {
  LineRateItem(channel, kItemRate, status_rate);
  LineRateItem(channel, kItemSource, source);
  for (const auto& e : extra) LineRateItem(channel, e.item, e.value);
  return SaveLineRatetoFW(channel, firmware_rate);
}

// Sends whole Gbit/s only, split over two byte registers: 25.78125 is truncated to 25 and goes out
// as low 25, high 0; 300 would go out as low 44, high 1. The result returned is that of the
// high-byte write.
int DODodi_VAZ::SaveLineRatetoFW(int channel, double rate) {
  if (!in_targets(channel)) return 0;
  const int32_t n = TruncSaturating(rate);
  const auto t = static_cast<uint16_t>(channel);
  LineRateWrite(t, kRateLowByte, static_cast<uint16_t>(n & 0xFF));
  return LineRateWrite(t, kRateHighByte, static_cast<uint16_t>((n / 256) & 0xFF)) ? 1 : 0;
}

// One unit interval lasts 1000 / rate picoseconds, and this divides it by the codes that span it:
// 25 Gbit/s is 40 ps, so 100 codes would give 0.4 ps each. With rate_of_steps 0 each channel uses
// its own ChannelLineRate, so SetLineRates has to come first; a rate still at zero would give an
// infinite step.
void DODodi_VAZ::SetPhaseSteps(int first, int last, double rate_of_steps, double codes_per_ui) {
  for (int k = first; k <= last && k < kChannelSlots; ++k) {
    const double r = rate_of_steps > 0 ? rate_of_steps : ChannelLineRate[static_cast<std::size_t>(k)];
    PhaseStepPs[static_cast<std::size_t>(k)] = 1000.0 / (r * codes_per_ui);
  }
}

// `last` is inclusive and clipped to the slots; a `last` below `first` changes nothing.
void DODodi_VAZ::SetLineRates(int first, int last, double rate) {
  for (int k = first; k <= last && k < kChannelSlots; ++k) ChannelLineRate[static_cast<std::size_t>(k)] = rate;
}

void DODodi_VAZ::SetClockSources(int first, int last, int source) {
  for (int k = first; k <= last && k < kChannelSlots; ++k)
    LineRate.ChannelClockSource[static_cast<std::size_t>(k)] = source;
}

int DODodi_VAZ::LineRateConfiguration(double r, int source) {
  if (!in_targets(source)) return 0;
  SetLineRates(0, LastChannel(*this), r);
  if (board().jit_clock && Revisions.JitRevisionMinor == 1 && source == 2) {
    LineRateWrite(0, kSecondaryClock, 1);  // the board's own clock: no profile
  } else {
    LineRateWrite(static_cast<uint16_t>(source), kClockControl, 0);
    LineRateWrite(0, kSecondaryClock, 0);
    const int loaded = board().profile_selector ? LoadSelectorProfile(r) : LoadShortProfile(r);
    // ChannelLineRate already holds r here, while this operation has not yet touched the rate
    // band, the status items or PhaseStepPs.
    if (loaded == 0) return 0;
  }
  LineRate.HighRateFlag = ChannelLineRate[0] >= 20 ? 1 : 0;
  LineRateWrite(0, kRateBand, static_cast<uint16_t>(LineRate.HighRateFlag * 64));
  // Selector boards take the rate itself in Mbit/s in this register, the others just the value 1.
  if (board().profile_selector) {
    LineRateWrite(0, kFirmwareRate, MbpsWord(r));
    if (board().rate_to_target1) LineRateWrite(1, kFirmwareRate, MbpsWord(r));
  } else {
    LineRateWrite(0, kFirmwareRate, 1);
  }
  for (int k = 0; k < kFixedChannels; ++k) RecordChannel(k, ChannelLineRate[static_cast<std::size_t>(k)], r, source);
  SetPhaseSteps(0, kFixedChannels - 1, 0, kStandardCodesPerUi);
  for (int k = 0; k < kFixedChannels; ++k) RestoreDfeFromMonitor(*this, k, r);
  SetClockSources(0, kFixedChannels - 1, source);
  VerticalStepMv = VerticalStepForRate(r);
  return LastStatus;
}

int DODodi_VAZ::LineRateConfiguration61EVB(double r, int source) {
  if (!in_targets(source)) return 0;
  SetLineRates(0, 3, r);
  const auto s = static_cast<uint16_t>(source);
  if (board().evb_short_profile && Revisions.EvbRevision == 1) {
    LineRateWrite(s, kClockControl, 0);
    LineRateWrite(0, kSecondaryClock, 0);
    if (LoadShortProfile(r) == 0) return 0;
    LineRate.HighRateFlag = ChannelLineRate[0] >= 20 ? 1 : 0;
    LineRateWrite(0, kRateBand, static_cast<uint16_t>(LineRate.HighRateFlag * 64 + 1));
    // The test comes after the profile and rate-band writes, so a rate outside the table has
    // already changed the clock but is neither recorded nor announced in kFirmwareRate.
    if (!evb_rate(r)) return 0;  // the profile stays loaded
    LineRateWrite(0, kFirmwareRate, 1);
    for (int k = 0; k < kFixedChannels; ++k) RecordChannel(k, ChannelLineRate[static_cast<std::size_t>(k)], r, source);
    SetPhaseSteps(0, kFixedChannels - 1, 0, kStandardCodesPerUi);
    for (int k = 0; k < kFixedChannels; ++k) RestoreDfeFromMonitor(*this, k, r);
    SetClockSources(0, kFixedChannels - 1, source);
  } else {
    LineRateWrite(s, kClockControl, 0);
    LineRateWrite(0, kSecondaryClock, 0);
    // No profile: the board programs its clock from the rate index in the target field.
    LineRateWrite(static_cast<uint16_t>(rate_index(r)), kFirmwareRate, 1);
    for (int k = 0; k < 4; ++k) RecordChannel(k, r, r, source);
    SetPhaseSteps(0, 3, 0, kStandardCodesPerUi);
    for (int k = 0; k < 4; ++k) RestoreDfeFromMonitor(*this, k, r);
    SetClockSources(0, 3, source);
  }
  VerticalStepMv = VerticalStepForRate(r);
  return LastStatus;
}

namespace {

// The line rate of the planned family: the clock chip planned for the rate (and offset)
// from 156.25 MHz, the image written, the channels recorded.
int planned_line_rate(DODodi_VAZ& d, double r, int offset_hz) {
  d.SetLineRates(0, LastChannel(d), r);
  // The clock is the line rate divided by 82.5 above 17.5 Gbit/s and by 33 up to it, so 25.78125
  // and 10.3125 both need 312.5 MHz. The sum is rounded to whole hertz after the offset is added,
  // then turned into MHz: an offset of 100 makes 312.5001.
  const double f = std::round((r > 17.5 ? r / 82.5 : r / 33) * 1e9 + offset_hz) / 1e6;
  // Both halves of the plan get the same input and output. They are passed by pointer, so separate
  // copies keep f intact for the error message.
  double a_in = kPlannerInputMhz, f_a = f, b_in = kPlannerInputMhz, f_b = f;
  // A rate the chip cannot synthesise writes nothing.
  if (!d.Si5346.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, SI5346_API::kModeDirect, PlannerOptionsOf(d.board())).ok()) {
    d.Hw.set_error(ErrorCode::kProfileRefused, "the clock chip has no setting for %.6f MHz (line rate %g Gbit/s)", f, r);
    // A plan comes from no file, so the name and line are blanked rather than left over from an
    // earlier profile load.
    d.LineRate.LastProfileFile.clear();
    d.LineRate.LastProfileError = ProfileError::kNoPlan;
    d.LineRate.LastProfileLine = 0;
    return 0;
  }
  // Addresses and values are paired by index and written in the planner's order. The write results
  // are not tested here; the return value comes from the tail.
  for (std::size_t i = 0; i < d.Si5346.RegisterAddresses.size(); ++i)
    d.ClockChipWrite(0, d.Si5346.RegisterAddresses[i], d.Si5346.RegisterValues[i]);
  return FinishLoadedClock(d, r);
}

}  // namespace

// The offset is in hertz at the clock output, not in parts per million: 1 ppm of a 312.5 MHz clock
// is 312.5 here.
int DODodi_VAZ::LineRateConfigurationPPM(double r, int offset_hz) { return planned_line_rate(*this, r, offset_hz); }

int DODodi_VAZ::LineRateConfiguration_5413(double r) { return planned_line_rate(*this, r, 0); }

int DODodi_VAZ::LineRateConfiguration_5413QDD(double r, int source, int mode, int c, int d, int e, int f) {
  if (!in_targets(source)) return 0;
  SetLineRates(0, LastChannel(*this), r);
  // This operation loads no profile; channels are recorded before any clock register is written.
  for (int k = 0; k <= LastChannel(*this); ++k)
    RecordChannel(k, r, r, source, {{kItemRateOption32, double(c)}, {kItemRateOption33, double(d)}, {kItemRateOption34, double(e)}, {kItemRateOption35, double(mode)}, {kItemRateOption45, double(f)}});
  for (int k = 0; k <= LastChannel(*this); ++k) LineRate.ChannelModeFlag[static_cast<std::size_t>(k)] = mode;
  int band = 0;
  // Rows are half-open, so a rate on a boundary belongs to the row that starts there. The first
  // match wins, and a rate in no row keeps band 0.
  for (const auto& row : RateRangeTable)
    if (row.low <= r && r < row.high) {
      band = row.second_code;
      break;
    }
  const auto s = static_cast<uint16_t>(source);
  LineRateWrite(s, kClockControl, 1);
  LineRateWrite(s, kClockInput, 2);
  // Each argument is masked to its field so that a large value can't spill into a neighbour: mode
  // in bit 0, the 27 Gbit/s flag in 1, c in 2, d in 3, e in 5, f in 6-7, band in 8-13. Mode 1,
  // rate 28, d 1, f 2 and band 5, the rest 0, give 1 + 2 + 8 + 128 + 1280 = 1419.
  const unsigned word = (unsigned(mode) & 1) | (r >= 27 ? 2u : 0u) | ((unsigned(c) & 1) << 2) |
                        ((unsigned(d) & 1) << 3) | ((unsigned(e) & 1) << 5) | ((unsigned(f) & 3) << 6) |
                        ((unsigned(band) & 63) << 8);
  LineRateWrite(0, kRateBand, static_cast<uint16_t>(word));
  SetPhaseSteps(0, LastChannel(*this), 0, kStandardCodesPerUi);
  VerticalStepMv = VerticalStepForRate(r);
  return LineRateWrite(0, kFirmwareRate, 1) ? 1 : 0;
}

int DODodi_VAZ::LineRateConfiguration_5388(double r1, double r2) {
  SetLineRates(0, 3, r1);
  SetLineRates(4, 7, r2);
  if (LoadPairProfile(r1, r2) == 0) return 0;
  // Each group of four channels gets its rate through its first target, 0 or 4.
  LineRateWrite(0, kFirmwareRate, MbpsWord(r1));
  LineRateWrite(4, kFirmwareRate, MbpsWord(r2));
  LineRateItem(0, kItemRate, ChannelLineRate[0]);
  LineRateItem(0, kItemSource, 1.0);
  SetPhaseSteps(0, 7, 0, kStandardCodesPerUi);
  SetClockSources(0, 7, 1);
  // One value serves the whole board, so r1 decides it for channels 4 to 7 as well.
  VerticalStepMv = VerticalStepForRate(r1);
  return LastStatus;
}

int DODodi_VAZ::LineRateConfiguration_5891(double r) {
  SetLineRates(0, LastChannel(*this), r);
  if (LoadProfile(r) == 0) return 0;
  // The tail reads ChannelLineRate[0], which is why the rates are set before the profile is
  // loaded.
  return FinishLoadedClock(*this, r);
}

int DODodi_VAZ::LineRateConfiguration_04(double r, int a, int b, int c, int d, int e, int f, int g, int h) {
  if (!in_targets(e)) return 0;
  SetLineRates(0, LastChannel(*this), r);
  LineRateWrite(static_cast<uint16_t>(e), kClockControl, 0);
  // e is the clock source. Source 1 selects input 0, or input 2 on boards with the secondary clock
  // pair; any other source selects input 1 on both.
  int input = e == 1 ? 0 : 1;
  if (board().secondary_clock_pair) {
    LineRateWrite(0, kSecondaryClock, e == 1 ? 1 : 0);
    LineRateWrite(1, kSecondaryClock, e == 1 ? 1 : 0);
    input = e == 1 ? 2 : 1;
  }
  LineRateWrite(0, kClockInput, static_cast<uint16_t>(input));
  RateOption04D = d;
  // A plain sum without masks: each option must be 0 or 1, or it carries into the next bit. Bit 4
  // is set from 9.4 to 15 Gbit/s, both ends included. With a, b and d at 1, the rest 0 and r
  // 10.3125, the word is 1 + 8 + 16 + 32 = 57.
  const int word = a + 2 * f + 4 * c + 8 * b + 16 * ((9.4 <= r && r <= 15) ? 1 : 0) + 32 * d + 64 * g + 128 * h;
  LineRateWrite(0, kRateBand, static_cast<uint16_t>(word));
  // The input selection and the band word are already written by now, so a refused profile leaves
  // them in place with nothing recorded.
  if (LoadProfile(r) == 0) return 0;
  LineRateWrite(0, kFirmwareRate, 1);
  for (int k = 0; k <= LastChannel(*this); ++k) {
    // Of the options, f is the one not kept as a status item; e is kept as the source.
    const double rate = ChannelLineRate[static_cast<std::size_t>(k)];
    RecordChannel(k, rate, rate, e,
                  {{kItemRateOption32, double(c)}, {kItemRateOption33, double(b)}, {kItemRateOption34, double(d)}, {kItemRateOption35, double(a)}, {kItemRateOption44, double(g)}, {kItemRateOption46, double(h)}});
  }
  for (int k = 0; k <= LastChannel(*this); ++k) LineRate.ChannelModeFlag[static_cast<std::size_t>(k)] = a;
  SetClockSources(0, LastChannel(*this), e);
  SetPhaseSteps(0, LastChannel(*this), 0, kStandardCodesPerUi);
  VerticalStepMv = VerticalStepForRate(r);
  return LastStatus;
}

int DODodi_VAZ::LineRateConfiguration_Sundrae(double r, int a, int b, int c, int d, int e, int f, int v, int g,
                                              int h) {
  if (!in_targets(e)) return 0;
  SetLineRates(0, LastChannel(*this), r);
  LineRateWrite(static_cast<uint16_t>(e), kClockControl, 0);
  const bool eight = Revisions.SundraeRevision == 1;
  // Target of the input selection: 0, or 4 on the revision where target 0 takes the clock-source
  // choice in that same register.
  uint16_t t = 0;
  if (eight) {
    LineRateWrite(0, kClockInput, e == 1 ? 2 : 1);  // 1 for clock source 0 and any other
    t = 4;
  }
  LineRateWrite(t, kClockInput, static_cast<uint16_t>(f));
  // v matters only when f is 0; otherwise it is ignored.
  if (f == 0) LineRateWrite(t, kSecondaryClock, static_cast<uint16_t>(v));
  // Bit 1 is clear only for a = 1 at 14.3 Gbit/s or less. With a and b at 1 and the rest 0,
  // 10.3125 gives 1 + 8 = 9 and 25.78125 gives 1 + 2 + 8 = 11. As the sum has no masks, the
  // options must be 0 or 1.
  const int word = a + 2 * ((a == 1 && r <= 14.3) ? 0 : 1) + 8 * b + 16 * c + 32 * d + 64 * g + 128 * h;
  LineRateWrite(0, kRateBand, static_cast<uint16_t>(word));
  if (eight) LineRateWrite(4, kRateBand, static_cast<uint16_t>(word));
  if (LoadProfile(r) == 0) return 0;
  LineRateWrite(0, kFirmwareRate, 1);
  if (eight) LineRateWrite(4, kFirmwareRate, 1);
  for (int k = 0; k <= LastChannel(*this); ++k) {
    const double rate = ChannelLineRate[static_cast<std::size_t>(k)];
    RecordChannel(k, rate, rate, e, {{kItemRateOption32, double(c)}, {kItemRateOption33, double(b)}, {kItemRateOption35, double(a)}, {kItemRateOption47, double(d)}, {kItemRateOption48, double(f)}});
  }
  for (int k = 0; k <= LastChannel(*this); ++k) LineRate.ChannelModeFlag[static_cast<std::size_t>(k)] = a;
  SetClockSources(0, LastChannel(*this), e);
  SetPhaseSteps(0, LastChannel(*this), 0, kStandardCodesPerUi);
  VerticalStepMv = VerticalStepForRate(r);
  return LastStatus;
}

int DODodi_VAZ::LineRateConfiguration_VCOCalibration(double r, int target) {
  if (!in_targets(target)) return 0;
  SetLineRates(0, kFixedChannels - 1, r);
  if (LoadSelectorProfile(r) == 0) return 0;
  // Only the chosen target gets the Mbit/s word, while the loop below records the rate for all
  // eight fixed channels, with source 0.
  LineRateWrite(static_cast<uint16_t>(target), kFirmwareRate, MbpsWord(r));
  for (int k = 0; k < kFixedChannels; ++k) {
    const double rate = ChannelLineRate[static_cast<std::size_t>(k)];
    RecordChannel(k, rate, rate, 0);
  }
  SetPhaseSteps(0, kFixedChannels - 1, 0, kStandardCodesPerUi);
  VerticalStepMv = VerticalStepForRate(r);
  return LastStatus;
}

}  // namespace bertkit
