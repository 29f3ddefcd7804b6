// The command-line options of the simulated link's signal physics (bertsim, `bertkit sim`
// and `bertkit demo`): the intrinsic impairment of each receiver's link
// (sim/physics/link_state.h) and how the scan counts are drawn (sim/physics/scan_model.h).
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"

namespace bertsim {

struct SignalOptions {
  // "VALUE" (every channel) or "CH=VALUE", applied in order.
  std::vector<std::string> rj;         // random jitter, ps rms
  std::vector<std::string> dj;         // deterministic jitter, dual-Dirac ps
  std::vector<std::string> noise;      // vertical noise, mV rms
  std::vector<std::string> amplitude;  // eye amplitude at the receiver, mV
  std::string transition_density;      // 0 < rho <= 1, every channel
  std::vector<std::string> channel_loss;  // loss at the Nyquist frequency, dB
  std::vector<std::string> dcd;        // duty-cycle distortion, ps
  std::vector<std::string> pj;         // periodic jitter "[CH=]PS@HZ", p-p
  std::vector<std::string> pam4_levels;  // PAM4 levels "[CH=]L0,L1,L2,L3"
  bool ideal = false;                  // the ideal model instead of the physical link
  std::string poisson;                 // seed of Poisson-drawn scan counts
};

// One value of a per-channel option: channel -1 is every channel.
struct ChannelValue {
  int channel = -1;
  double value = 0.0;
};
// Parses "VALUE" or "CH=VALUE" (CH 0..15, VALUE finite and >= 0); false leaves *out.
bool parse_channel_value(const std::string& text, ChannelValue* out);
// Parses "[CH=]PS@HZ" (PS and HZ finite and >= 0); false leaves the outputs.
bool parse_periodic_jitter(const std::string& text, ChannelValue* pp_ps, double* hz);

// Parses "[CH=]L0,L1,L2,L3" (four finite, strictly rising numbers) into levels mapped so
// that L0 is -1 and L3 is +1; false leaves the outputs.
bool parse_pam4_levels(const std::string& text, int* channel, std::array<double, 4>* levels);

void add_signal_options(CLI::App* app, SignalOptions& o);
// Throws OptionError naming what is wrong; `channels` is the board's channel count.
void check_signal_options(const SignalOptions& o, int channels);
// Sets the intrinsic impairment and the count drawing of `fw` (checked options).
void apply_signal_options(Firmware& fw, const SignalOptions& o);

}  // namespace bertsim
