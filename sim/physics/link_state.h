// The physical state of every simulated link, in physical units.
//
// One entry per channel (board target 0..15). The transmitter, stress and receiver models
// turn the codes that arrive on the wire into these quantities with the simulator's own
// calibration; the signal model reads them to answer BER counts, fast eye, eye scans,
// bathtubs and histograms. The `intrinsic` part is the link's own impairment (the command
// line's --rj, --dj, --noise, --amplitude, --transition-density, --channel-loss, --dcd,
// --pj and --pam4-levels set it); nothing on the wire changes it.
//
// The receiver of channel n sees the generator that ChannelModel::generator_seen_by()
// names: the signal at a receiver combines that generator's tx and stress with the
// receiver's own rx settings and the receiver channel's intrinsic impairment.
//
// Hold the firmware's mutex while a server runs (see channel_model.h).
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace bertsim {

struct TransmitterState {
  double amplitude_mv = 800.0;  // differential peak-to-peak swing the generator puts out
  double main_tap = 1.0;        // main-tap weight, 0..1 of the full swing
  double pre_emphasis_db = 0.0;
  double post_emphasis_db = 0.0;
  bool level_from_wire = false;  // a level code has arrived since start
  int level_code = 0;            // the last level code (or equaliser-amplifier step)
  int driver_setting = 0;        // output-driver boards: the driver setting (50..200)
  // The swing the main tap passes on: amplitude_mv weighted by the main tap.
  double swing_mv() const { return amplitude_mv * main_tap; }
};

struct StressState {
  bool sj_on = false;
  double sj_pp_ps = 0.0, sj_hz = 0.0;  // sinusoidal jitter, peak-to-peak, and its frequency
  bool rj_on = false;
  double rj_rms_ps = 0.0;              // injected random jitter, rms
  bool buj_on = false;
  double buj_pp_ps = 0.0, buj_hz = 0.0;  // bounded uncorrelated jitter
  bool am_on = false;
  double am_mv = 0.0;                  // amplitude modulation, peak-to-peak
  bool fm_on = false;
  double fm_ppm = 0.0, fm_hz = 0.0;    // frequency modulation deviation and rate
};

struct ReceiverState {
  double ctle_db = 0.0;       // equaliser boost
  bool dfe_on = false;
  int dfe_value = 0;          // DFE setting as the receiver applies it
  double cdr_bandwidth_mhz = 4.0;
  double skew_ps = 0.0;
};

// The channel loss of every link unless --channel-loss says otherwise: the eye stays
// open with the receiver's defaults (CTLE 0, DFE off) on every board.
inline constexpr double kDefaultChannelLossDb = 4.0;

struct IntrinsicImpairment {
  // Eye amplitude (rail to rail) at the receiver's sampler while the generator it sees
  // sends its full default swing (tx.amplitude_mv 800, main tap 1, no emphasis); the
  // generator's settings scale it in proportion. 0 (the default): the eye fills 95 % of
  // the receiver's offset range at its line rate (sim/physics/scan_model.h), so that eye scans and
  // vertical bathtubs see both rails just inside the ends of their range on every board.
  double amplitude_mv = 0.0;
  double rj_ps = 0.5;               // random jitter, rms (the dual-Dirac model's sigma)
  double dj_ps = 4.0;               // deterministic jitter, dual-Dirac separation
  double noise_mv = 4.0;            // vertical noise, rms
  double transition_density = 1.0;  // ideal: scales the tails the way random data does
  // Physical model: the channel's loss at the Nyquist frequency, duty-cycle distortion
  // and periodic jitter (tracked by the CDR like SJ); a forced transition density makes
  // the pattern random data with that probability of a transition between bits.
  double channel_loss_db = kDefaultChannelLossDb;
  double dcd_ps = 0.0;
  double pj_pp_ps = 0.0, pj_hz = 0.0;
  bool transition_density_forced = false;
  // PAM4 (a receiver in PAM4 mode): the transmitter's four levels in units of half the
  // swing, outer ones at -1 and +1; unequal spacing is level mismatch (--pam4-levels).
  std::array<double, 4> pam4_levels = {-1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0};
};

struct LinkState {
  TransmitterState tx;
  StressState stress;
  ReceiverState rx;
  IntrinsicImpairment intrinsic;
};

// One line per channel (0 .. channels-1, at most 16) describing its link state:
// "channel 1: swing 480.0 mV (main tap 1.00, pre 0.0 dB, post 0.0 dB); SJ 10.0 ps p-p at
// 25 MHz; RJ off; ...". Hold the firmware's mutex.
std::vector<std::string> link_state_lines(Firmware& fw, int channels);

// Holds the link state of every channel; answers no register by itself.
class LinkStateModel : public Peripheral {
 public:
  LinkState& at(int channel) { return links_[clamp(channel)]; }
  const LinkState& at(int channel) const { return links_[clamp(channel)]; }

 private:
  static int clamp(int c) { return c < 0 ? 0 : (c >= kTargets ? kTargets - 1 : c); }
  std::array<LinkState, kTargets> links_{};
};

}  // namespace bertsim
