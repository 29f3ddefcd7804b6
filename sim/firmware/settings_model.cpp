/*
 * Translates register writes into the physical transmitter, stress and receiver values of the link
 * state. Settings spread over several registers are recomputed as a group from the register file,
 * which already holds the new value when on_write runs, so those registers may arrive in any
 * order. The equaliser registers are the only state kept here, because all of them share one data
 * register. Without a LinkStateModel in the firmware, on_write changes nothing.
 */
#include "sim/firmware/settings_model.h"

#include "sim/board_profiles.h"

#include <cmath>

#include "sim/physics/board_physics.h"
#include "sim/firmware/channel_model.h"
#include "sim/physics/link_state.h"

namespace bertsim {
namespace {

constexpr int kEqAddress = 543, kEqData = 544;
constexpr int kEqAmplifier = 9, kEqCtle = 3;

// Stricter than wide_sj(): register 30 must be 1 as well, so a board that passes here also counts
// as wide.
bool fm_board(const Firmware& fw) {
  return board_row(fw.profile().board_type).fm && fw.reg(0, 33) == 12 && fw.reg(0, 30) == 1;
}
bool wide_sj(const Firmware& fw) { return board_row(fw.profile().board_type).fm && fw.reg(0, 33) == 12; }

// The high word sits at the lower address: 0x0001 in 1026 and 0x86A0 in 1027 give 100000 Hz.
uint32_t pair(const Firmware& fw, int target, int high) {
  return (static_cast<uint32_t>(fw.reg(target, high)) << 16) | fw.reg(target, high + 1);
}

// Falls back on the profile's stored rate when no channel model is fitted.
double rate_of(Firmware& fw, int target) {
  auto* channels = fw.find<ChannelModel>();
  return channels != nullptr ? channels->line_rate(fw, target) : fw.profile().line_rate;
}

}  // namespace

uint16_t SettingsModel::equaliser_register(int target, int reg) const {
  return equaliser_[static_cast<std::size_t>(target & 0xF)][static_cast<std::size_t>(reg & 0xFF)];
}

std::optional<uint16_t> SettingsModel::on_read(Firmware& fw, int target, int address) {
  if (address != kEqData) return std::nullopt;
  // The register file would return the last value written to 544, whichever equaliser register it
  // was meant for; this returns the one that 543 selects now.
  return equaliser_register(target, fw.reg(target, kEqAddress));
}

// Works from the stored level code, so it can be rerun when something other than the code changes,
// as a write to 552 does on driver boards.
void SettingsModel::update_level(Firmware& fw, int t) {
  auto* links = fw.find<LinkStateModel>();
  if (links == nullptr) return;
  TransmitterState& tx = links->at(t).tx;
  const int board = fw.profile().board_type;
  const double code = tx.level_code;
  switch (physics::level_form(board)) {
    case physics::LevelForm::Millivolts:
      tx.amplitude_mv = code;
      break;
    case physics::LevelForm::Driver: {
      const int setting = fw.reg(t, 552);
      // Settings 50, 100, 150 and 200 give curves 0 to 3; integer division rounds others down (120
      // gives 1), and anything outside 50 to 200 uses curve 0.
      const int index = setting >= 50 && setting <= 200 ? setting / 50 - 1 : 0;
      tx.amplitude_mv = physics::driver_curve(t, index).millivolts(code);
      break;
    }
    case physics::LevelForm::Calibrated: {
      // The curve is chosen by the channel's rate at the moment of this call.
      const bool high = rate_of(fw, t) >= physics::high_rate_threshold(board);
      tx.amplitude_mv = physics::output_curve(t, high).millivolts(code);
      break;
    }
  }
}

void SettingsModel::update_stress(Firmware& fw, int t) {
  auto* links = fw.find<LinkStateModel>();
  if (links == nullptr) return;
  StressState& s = links->at(t).stress;
  s.sj_hz = pair(fw, t, 1026);
  const double mhz = s.sj_hz / 1e6;
  const int sj_band = physics::pm_band(mhz, wide_sj(fw));
  // SJ and RJ share the frequency in 1026:1027, but with wide SJ the RJ scale stays at band 0
  // whatever that frequency is.
  const int rj_band = wide_sj(fw) ? 0 : physics::pm_band(mhz, false);
  const uint16_t sj = fw.reg(t, 1028), rj = fw.reg(t, 1031), am = fw.reg(t, 1036);
  // SJ has no enable register, so a nonzero code alone turns it on; the other stresses also need
  // their enable to be exactly 1.
  s.sj_on = sj != 0;
  s.sj_pp_ps = sj / physics::sj_codes_per_ps(t, sj_band);
  s.rj_on = fw.reg(t, 1030) == 1 && rj != 0;
  s.rj_rms_ps = rj / physics::pmrj_codes_per_ps(t, rj_band);
  s.am_on = fw.reg(t, 1032) == 1 && am != 0;
  s.am_mv = am * physics::am_mv_per_code();
  // Clamped to the last band, since the register can hold any 16-bit value.
  const int buj_band = std::min<int>(fw.reg(t, 1050), physics::kBujBands - 1);
  const uint16_t buj = fw.reg(t, 1051);
  s.buj_on = fw.reg(t, 1049) == 1 && buj != 0;
  s.buj_hz = physics::buj_band_hz(buj_band);
  s.buj_pp_ps = buj / physics::buj_codes_per_ps(t, buj_band);
}

void SettingsModel::update_fm(Firmware& fw) {
  auto* links = fw.find<LinkStateModel>();
  if (links == nullptr) return;
  const double hz = pair(fw, 0, 1038);
  const uint16_t code = fw.reg(0, 1042);
  // The enable moves to 1041 on the FM board; on_write recomputes for both addresses and the
  // choice is made here.
  const bool on = fw.reg(0, fm_board(fw) ? 1041 : 1037) == 1 && code != 0;
  const double ppm = code / physics::fm_codes_per_ppm(physics::fm_band(hz / 1e6));
  for (int t = 0; t < kTargets; ++t) {
    StressState& s = links->at(t).stress;
    s.fm_on = on;
    s.fm_hz = hz;
    s.fm_ppm = ppm;
  }
}

void SettingsModel::on_write(Firmware& fw, int t, int address, uint16_t value) {
  auto* links = fw.find<LinkStateModel>();
  if (links == nullptr) return;
  LinkState& link = links->at(t);
  const int board = fw.profile().board_type;
  switch (address) {
    case 526:
    case 1024:
      link.tx.level_code = value;
      link.tx.level_from_wire = true;
      update_level(fw, t);
      return;
    case 552:
      // On driver boards 552 selects the amplitude curve, so the level is recomputed; elsewhere it
      // is a percentage capped at 100 (80 gives 0.8, 250 gives 1.0), unless the board takes its
      // main tap from 554.
      if (physics::level_form(board) == physics::LevelForm::Driver) {
        link.tx.driver_setting = value;
        update_level(fw, t);
      } else if (!board_row(board).main_tap_554) {
        link.tx.main_tap = std::min<double>(value, 100) / 100.0;
      }
      return;
    case 554:
      if (board_row(board).main_tap_554) link.tx.main_tap = std::min<double>(value, 100) / 100.0;
      return;
    case 524:
      link.tx.pre_emphasis_db = physics::emphasis_db(board, value);
      return;
    case 525:
      link.tx.post_emphasis_db = physics::emphasis_db(board, value);
      return;
    case kEqData: {
      // The target register comes from 543, which must therefore be written before the data.
      const uint16_t reg = fw.reg(t, kEqAddress) & 0xFF;
      equaliser_[static_cast<std::size_t>(t & 0xF)][reg] = value;
      if (reg == kEqAmplifier && board_row(board).equaliser_amplifier_level) {
        // Only the low six bits form the level code (0xC5 gives 5), while the amplitude is
        // computed from the whole value, bypassing update_level().
        link.tx.level_code = value & 0x3F;
        link.tx.level_from_wire = true;
        link.tx.amplitude_mv = physics::equaliser_amplifier_mv(value);
      } else if (reg == kEqCtle) {
        link.rx.ctle_db = physics::ctle_db(value);
      }
      return;
    }
    case 541:
      link.rx.dfe_on = value != 0;
      return;
    case 542:
      link.rx.dfe_value = value;
      return;
    case 545:
      link.rx.cdr_bandwidth_mhz = physics::cdr_bandwidth_mhz(value);
      return;
    case 1029:
      // The conversion uses the line rate in force when the code arrives.
      link.rx.skew_ps = physics::skew_ps(value, rate_of(fw, t));
      return;
    case 1026: case 1027: case 1028: case 1030: case 1031: case 1032: case 1036:
    case 1049: case 1050: case 1051:
      update_stress(fw, t);
      return;
    case 1037: case 1038: case 1039: case 1041: case 1042:
      // FM is common to all channels and is read from target 0, so writes to these addresses on
      // other targets have no effect here.
      if (t == 0) update_fm(fw);
      return;
    default:
      return;
  }
}

}  // namespace bertsim
