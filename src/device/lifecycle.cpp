// Connect, disconnect, configure and the per-type setup at connect.
#include <algorithm>

#include "clocking/line_rate.h"
#include "device/codes_per_ui.h"
#include "device/conversions.h"
#include "device/device.h"
#include "device/registers.h"

namespace bertkit {
namespace {

void set_identity(std::array<int, kChannelSlots>& map, int entries) {
  entries = std::clamp(entries, 0, kChannelSlots);
  for (int i = 0; i < entries; ++i) map[static_cast<std::size_t>(i)] = i;
}

// The revision check the board's row names, storing its values in the device.
void run_revision_check(DODodi_VAZ& d) {
  DODodi_VAZ::RevisionFlags& r = d.Revisions;
  switch (d.board().revision_check) {
    case RevisionCheck::kNone: break;
    case RevisionCheck::kEvb: d.Check5306EVBRev(&r.EvbRevision); break;
    case RevisionCheck::kJit: d.Check5306Jit_Revision(&r.JitRevision, &r.JitRevisionMinor); break;
    case RevisionCheck::kSundrae: d.Check5306SundraeRev(&r.SundraeRevision); break;
    case RevisionCheck::kRhx:
      d.CheckRHX_Revision(&r.CleanJitRevision, &r.Ch3RedirectFlag, &r.Rhx3, &r.Rhx4);
      break;
    case RevisionCheck::kCleanJit61K: d.Check61K_CleanJitRevision(&r.CleanJitRevision); break;
    case RevisionCheck::kEqlHv61M: d.Check61M_EQLHVRevision(&r.EqlHvRevision); break;
    case RevisionCheck::kCleanJit61Mrv2:
      d.Check61Mrv2_CleanJitRevision(&r.CleanJit2Revision);
      break;
    case RevisionCheck::k8W:
      d.Check8WRevision(&r.Rev8W1, &r.Rev8W2, &r.Ch1MirrorFlag, &r.Rev8W4);
      break;
  }
}

// Picoseconds per phase step of a channel: one unit interval of its stored rate over the
// family's codes per UI, as a line-rate configuration sets it. A rate of zero gives an
// infinite step on the standard family, as the board reports no rate; the calibrated-step
// family then keeps its fixed 1.5625 ps (its step at 10 Gbit/s), having no rate to follow.
double phase_step_ps(const DODodi_VAZ& d, int channel) {
  const double rate = d.ChannelLineRate[static_cast<std::size_t>(channel)];
  if (d.board().calibrated_step && !(rate > 0.0)) return 1.5625;
  return 1000.0 / (rate * CodesPerUi(d.board()));
}

// The per-type setup at connect: the channel count and the identity channel map of the
// board's row, eight channels on the variable boards when their revision values say so.
void per_type_setup(DODodi_VAZ& d, int t) {
  const BoardTypeRow& row = board_type_row(t);
  d.ChannelCount = row.channels;
  int entries = row.map_entries;
  bool eight = false;
  switch (row.eight_channels) {
    case EightChannels::kNever: break;
    case EightChannels::kEvbRevision2:
      if (d.Revisions.EvbRevision == 2) {
        uint16_t w = 0;
        d.ReadReg(0, reg::identity::kRevision32, &w);
        eight = (w >> 8) == 1;
      }
      break;
    case EightChannels::kSundraeRev1: eight = d.Revisions.SundraeRevision == 1; break;
  }
  if (eight) d.ChannelCount = entries = 8;
  set_identity(d.ChannelMap, entries);
}

}  // namespace

int DODodi_VAZ::Connect(const std::string& host) {
  HostAddress = host;
  Identified = false;
  if (!Hw.OpenSession(HostAddress.c_str(), kInstrumentPort)) return 0;
  VerticalStepMv = 1.5;  // the calibration defaults' vertical step
  Calibration.FillCalibrationDefaults();
  const ExchangeWatch identity(Hw);
  ReadBoardID();
  run_revision_check(*this);
  per_type_setup(*this, BoardType);
  Identified = identity.all_ok();
  if (!Identified) {
    // The instrument accepted the connection but did not say what it is: nothing of an
    // earlier session, and nothing computed from bytes it did not send, stays behind.
    BoardType = 0;  // the per-type setup of the last row keeps its channel count
    Revisions = RevisionFlags{};
    ChannelMap.fill(0);
    ChannelLineRate.fill(0.0);
    PhaseStepPs.fill(0.0);
  } else {
    LoadCalibrationValue();  // the board's own calibration over the defaults
  }
  const int channels = std::min(ChannelCount, kChannelSlots);
  for (int i = 0; i < channels; ++i) {
    double rate = 0.0;
    if (Monitor(i, kItemRate, &rate) != 1) rate = 0.0;  // no rate rather than another read's bytes
    ChannelLineRate[static_cast<std::size_t>(i)] = rate;
    PhaseStepPs[static_cast<std::size_t>(i)] = phase_step_ps(*this, i);
  }
  // The vertical step of the stored rate, as the line-rate configuration sets it.
  if (channels > 0) VerticalStepMv = VerticalStepForRate(ChannelLineRate[0]);
  for (int i = 0; i < kChannelSlots; ++i) {
    EyeValid[static_cast<std::size_t>(i)] = 0;
    HorizontalBathtub[static_cast<std::size_t>(i)].fill(0.0);
  }
  Bathtub.HorizontalFitValid.fill(0);
  Bathtub.RawPoints.fill(0);  // no raw bathtub of this connection yet
  Bathtub.VerticalFitValid.fill(0);
  return 1;
}

int DODodi_VAZ::Disconnect() { return Hw.CloseSession() ? 1 : 0; }

bool DODodi_VAZ::ConfigureApplication(const std::string& clock_dir,
                                      const std::string& bathtub_dir,
                                      const std::string& eye_dir, int save_bathtub,
                                      int save_eye) {
  ClockDirectory = clock_dir;
  BathtubDirectory = bathtub_dir;
  EyeDirectory = eye_dir;
  SaveBathtubFiles = save_bathtub != 0;
  SaveEyeFiles = save_eye != 0;
  return true;
}

}  // namespace bertkit
