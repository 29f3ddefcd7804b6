// The error detector's measurement answers: eye scans, bathtubs, sweeps, vertical scans,
// the fast diamond, the PAM4 histogram and the signal-to-noise register, all from the
// signal model (sim/physics/signal_model.h) of the signal each receiver sees.
//
// The signal at receiver r: the generator g it sees (ChannelModel::generator_seen_by),
// with g's transmitter and stress state and r's receiver state and intrinsic impairment
// (sim/physics/link_state.h):
//   amplitude = intrinsic.amplitude x (tx.amplitude x tx.main_tap / 800)
//               x 10^(-(|pre| + |post| emphasis dB) / 20)
//     where an intrinsic amplitude of 0 (the default) stands for 95 % of the offset
//     range: 0.95 x 254 offset steps (362 mV at 1.5 mV per step, 417 mV at 1.73, 241 mV
//     at 1.0), the rails then lying 121 codes either side of the centre
//   RJ = sqrt(intrinsic.rj^2 + stress RJ^2)   DJ = intrinsic.dj
//   SJ = stress SJ x f / sqrt(f^2 + fc^2), f the SJ frequency, fc the CDR bandwidth (the
//        CDR tracks slow jitter; an SJ frequency of 0 counts as untracked)
//   BUJ, amplitude modulation: from the stress state; noise, rho: intrinsic
//   skew: the receiver's; line rate: the receiver channel's (ChannelModel::line_rate)
//   locked: ChannelModel::locked. The equaliser, DFE and FM settings do not change the eye.
// A receiver that is off compares nothing: every count it answers is 0.
//
// Sampling grid. Phase code p (0..127 standard family, 0..63 calibrated-step family
// 5816/5853/5968) is at (p - centre) x UI / codes per UI from the eye's centre, with 129
// codes per UI and centre 64 (standard) or 65 and 32 (calibrated step); the eye repeats
// every UI. Offset code o (0..255) is at (o - 128) x step mV from the eye's vertical
// centre; the step is 1.5 mV up to 15 Gbit/s and 1.73 mV above (standard), 1.0 mV (5853,
// 5968) and c0 + c1 R + ... + c8 R^8 mV at R Gbit/s (5816, the board's own curve).
// Sampling point of the BER counters: register 0x30A (phase bits 0-6, offset bits 8-15);
// horizontal bathtubs and the full sweep use the offset in register 0x30B. Until one of
// them is first written the detector samples at the eye's centre (its power-on point).
//
// Counts. Every count is the expected number of errors among the bits compared at that
// point, rounded to the nearest integer (or, with set_poisson(seed), a seeded Poisson draw
// of it), clamped to the field. The gate G is registers 0x301:0x300 of target 0 (targets
// 0-3) or 4 (the others), in units of 25000 bits.
//   - 16-bit counts (standard eye rows, standard vertical scan): errors in 25000 bits;
//     the reader's BER is count / 25000.
//   - 32-bit counts (every column block, calibrated and parallel bathtubs, calibrated eye):
//     errors in G x 25000 bits, counted in units of 2500 errors; BER = count / (G x 10).
//     The calibrated vertical scan counts as at G = 1000: BER = count / 10000.
//   - Full sweep (F1 03, 129 points at phase codes 0..128): errors in G x 25000 bits,
//     BER = count / (G x 25000). Its two parameters are accepted and not interpreted.
//   - Standard single bathtub (128 points, phase codes 0..127): a pair (count u16,
//     multiplier u16) per point. To keep low BERs representable the instrument dwells
//     longer where errors are rare: it compares m x 25000 bits, m = 1 when the multiplier
//     field is 1, else m = 10 x multiplier, and takes the largest multiplier (up to 65535)
//     whose count still fits 16 bits; multiplier 1 only where even m = 20 would overflow
//     (BER above 0.131). The reader's BER is count / m / 25000: the lowest non-zero BER is
//     1 / (655350 x 25000) = 6.1e-11.
// Block formats (replies of 1024 bytes, little-endian, unused bytes 0):
//   F1 02 byte 4 = 0 (eye block k): calibrated-step family, and the standard family after
//     a non-zero gate was written and until the next fast-eye probe (write of 0x30C) of
//     that target: column format, column k = phase code k, 256 u32 counts by offset code.
//     Otherwise (standard family) row format: row k = offset code k, 128 u16 counts by
//     phase code in bytes 0-255.
//   F1 02 byte 3 = byte 4 = 0x7F (one block): the PAM4 level histogram (below) when the
//     target is in PAM4 mode; else the parallel bathtub when a non-zero gate was written
//     after the last pattern-lock read (0x21C) of that target: on target 4 the 64-point
//     bathtubs (phase codes 0..63, u32 counts) of channels 0-3 at bytes 256 j, on any
//     other target its own in bytes 0-255; else the single bathtub of the target
//     (calibrated step: 64 u32 counts; standard: the 128 pairs above). The single
//     bathtub reads the lock before its block and writes a gate only while none was ever
//     set (gate 0); the parallel one writes the gate right before its block.
//   F1 04 (target, column): the vertical bathtub at phase code = column, offset codes
//     0..255: 256 u16 counts (standard) or u32 counts (calibrated step).
// PAM4 mode: a target enters it when its PAM4 eye levels are written (0x202, 0x22A,
// 0x22B) or a PAM4 pattern is loaded for its channel, and stays in it. Its link is then a
// PAM4 link in the physical model (sim/physics/stat_eye.h): eye scans, the full sweep,
// vertical bathtubs and BER counts see its three eyes (its single-block request answers
// the histogram instead of a horizontal bathtub). The histogram: 2^20 samples of the
// level at the sampling instant over 160 bins, bin k centred on k / 16 - 5 and 1/16
// wide, one unit a third of the main cursor (the levels of ideal spacing at -3, -1, +1,
// +3, spread by ISI, jitter and noise); the ideal model puts the four levels
// (IntrinsicImpairment::pam4_levels, outer at -3 and +3, one unit = amplitude / 6) with
// the vertical noise. Bytes 4k..4k+3 hold the count of bin k (signed 32 bits).
// Signal-to-noise (register 0x30E): in PAM4 mode on the physical link, the engine's
// Pam4Summary::snr_db (half the mean level spacing over the levels' own rms spread);
// otherwise SNR = 20 log10((amplitude / 6) / noise) dB (half a PAM4 level spacing over the
// noise). Sent as 10^((37.1 - SNR) / 10) on board types 5519 and 5661 and as 10 x SNR
// elsewhere, rounded and clamped to 1..65535 (0 without signal).
// Fast diamond (register 0x30C): (height << 8) | width of the opening where the error
// ratio along the eye's centre lines stays below kFastDiamondBer, in offset and phase
// codes (each rounded down, at most 255), while the receiver is on and sees a generator
// that is on, else 0. A PAM4 receiver of the physical link answers its middle eye's,
// through that eye's own centre row (level mismatch moves it off the centre offset).
//
// Hold the firmware's mutex while a server runs.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/physics/signal_model.h"
#include "sim/physics/stat_eye.h"

namespace bertsim {

inline constexpr double kFastDiamondBer = 1e-6;

// The phase and offset grid of a board family at a line rate.
struct ScanGrid {
  bool calibrated_step = false;
  int codes_per_ui = 129;
  int columns = 128;
  int centre_phase = 64;
  int centre_offset = 128;
  double step_mv = 1.5;

  static ScanGrid of(uint16_t board_type, double line_rate_gbps);
  // ps from the eye's centre of phase code p (folded into one UI), mV of offset code o.
  double phase_ps(int phase_code, double unit_interval_ps) const;
  double offset_mv(int offset_code) const;
};

// The signal receiver `receiver` sees, from the link state and the cabling (the ideal
// model's terms).
ReceivedSignal received_signal(const Firmware& fw, int receiver);
// The same link in the physical model's terms (sim/physics/stat_eye.h): the generator's
// swing, emphasis and pattern, the channel, the receiver's CTLE, DFE and CDR, the jitter
// the CDR does not track.
physics::LinkInputs link_inputs(const Firmware& fw, int receiver);

class ScanModel : public Peripheral {
 public:
  // The ideal model (every answer a closed form of sim/physics/signal_model.h) instead of
  // the physical link (the default).
  void set_ideal(bool ideal) { ideal_ = ideal; }
  bool ideal() const { return ideal_; }
  // The physical model's own truth for `receiver`: pulse response, ISI and the opening
  // it predicts (nothing while no generator that is on feeds it).
  std::optional<physics::LinkPrediction> prediction(const Firmware& fw, int receiver) const;
  // Counts become seeded Poisson draws of their expectation.
  void set_poisson(uint64_t seed);
  void set_expectation();

  // Error ratio of `receiver` at its BER sampling point (register 0x30A), as locked.
  double sampling_point_ratio(const Firmware& fw, int receiver) const;
  // The fast-diamond word of `receiver` (see above).
  uint16_t fast_diamond(const Firmware& fw, int receiver) const;
  bool pam4_mode(const Firmware& fw, int target) const;

  void on_write(Firmware& fw, int target, int address, uint16_t value) override;
  std::optional<uint16_t> on_read(Firmware& fw, int target, int address) override;
  std::optional<std::vector<uint8_t>> on_extended(Firmware& fw, const Request& req) override;

 private:
  struct View;
  // The statistical eye of `receiver`'s link as locked, built again only when its
  // link state changed.
  std::shared_ptr<const physics::StatEye> eye_of(const Firmware& fw, int receiver) const;

  struct Target {
    bool point_written = false;         // 0x30A
    bool bathtub_offset_written = false;  // 0x30B
    bool column_eye = false;            // eye blocks in column format
    bool parallel_bathtub = false;      // a single block is the parallel bathtub
    bool pam4 = false;
  };

  double count(double expected_errors, double errors_per_count, double limit);
  std::vector<uint8_t> eye_block(const Firmware& fw, int target, int k);
  std::vector<uint8_t> single_block(const Firmware& fw, int target);
  std::vector<uint8_t> sweep_block(const Firmware& fw, int target);
  std::vector<uint8_t> vertical_block(const Firmware& fw, int target, int column);
  std::vector<uint8_t> histogram_block(const Firmware& fw, int target);
  // Writes n u32 counts of a horizontal cut at the bathtub offset, phase codes 0..n-1.
  void horizontal_u32(const Firmware& fw, int target, int n, uint8_t* out);
  uint16_t snr_word(const Firmware& fw, int target) const;
  int bathtub_offset(const Firmware& fw, int target) const;

  std::array<Target, kTargets> t_{};
  std::optional<std::mt19937_64> rng_;
  bool ideal_ = false;
  mutable std::array<std::shared_ptr<const physics::StatEye>, kTargets> cache_{};
};

}  // namespace bertsim
