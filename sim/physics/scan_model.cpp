/*
 * Answers a receiver's error counts, eye scans, bathtubs, histograms and signal-to-noise word from
 * the simulated link state. received_signal and link_inputs gather the receiver's impairments and
 * the settings of the generator it sees; View turns them into an error ratio per phase and offset
 * code, from a cached statistical eye or from the ideal model. The block methods multiply that
 * ratio by a number of bits and pack what count() returns in little-endian order. on_write and
 * on_read keep flags in t_ that choose the format of later replies, so the order of the host's
 * accesses matters.
 */
#include "sim/physics/scan_model.h"

#include "sim/board_profiles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "sim/firmware/channel_model.h"
#include "sim/physics/link_state.h"
#include "sim/physics/stat_eye.h"

namespace bertsim {
namespace {

constexpr int kTxEnable = 538;
constexpr int kRxEnable = 539;
constexpr int kLockStatus = 0x21C;
constexpr int kGateLow = 0x300;
constexpr int kGateHigh = 0x301;
constexpr int kSamplingPoint = 0x30A;
constexpr int kBathtubOffset = 0x30B;
constexpr int kFastEye = 0x30C;
constexpr int kSignalToNoise = 0x30E;
constexpr int kInnerEyeLevel = 0x202;
constexpr int kOuterEyeLevel = 0x22A;
constexpr int kOuterEyeLevel5519 = 0x22B;
constexpr int kPatternCode = 527;
constexpr int kUserWord0 = 529;

constexpr double kBitsPerGateUnit = 25000.0;
constexpr double kErrorsPerWideCount = 2500.0;  // 32-bit counts: G x 10 per unit BER
constexpr double kCalibratedVerticalGate = 1000.0;
// The reference swing: a generator at 800 mV with main tap 1 leaves the receiver's eye amplitude
// unscaled.
constexpr double kNominalSwingMv = 800.0;
constexpr int kRows = 256;
constexpr double kRangeFill = 0.95;  // share of the offset range a default eye spans
constexpr int kSweepPoints = 129;
constexpr int kParallelPoints = 64;
constexpr int kHistogramBins = 160;
constexpr double kHistogramSamples = 1048576.0;
constexpr double kU16 = 65535.0;
constexpr double kU32 = 4294967295.0;
constexpr double kI32 = 2147483647.0;

// The offset step in mV at R Gbit/s of the boards whose row has offset_step_curve:
// c0 + c1 R + ... + c8 R^8.
constexpr double kOffsetStepCurve[9] = {6.4958869,    4.60994705,   -3.1301138,
                                      0.777132962,  -0.095490271, 0.006382248,
                                      -0.000235087, 4.47347e-06,  -3.42852e-08};

bool calibrated_step_board(uint16_t board) { return board_row(board).calibrated_step; }

bool valid_target(int t) { return t >= 0 && t < kTargets; }

// The gate of a target's counters, in units of 25000 bits.
double gate_of(const Firmware& fw, int target) {
  // Targets 0 to 3 share the gate registers of target 0, the others those of target 4. A high word
  // of 1 with a low word of 0 is 65536 units, or 1,638,400,000 bits.
  const int g = target < 4 ? 0 : 4;
  return static_cast<double>((static_cast<uint32_t>(fw.reg(g, kGateHigh)) << 16) | fw.reg(g, kGateLow));
}

bool comparing(const Firmware& fw, int receiver) { return fw.reg(receiver, kRxEnable) == 1; }

// A signal needs both a generator routed to this receiver and that generator's transmit enable
// reading 1. The receiver's own enable and lock play no part.
bool signal_present(const Firmware& fw, int receiver) {
  const auto* channels = fw.find<ChannelModel>();
  if (channels == nullptr) return false;
  const int g = channels->generator_seen_by(fw, receiver);
  return g != ChannelModel::kNoGenerator && fw.reg(g, kTxEnable) == 1;
}

// The index counts 16-bit words, not bytes. The value must already lie in 0..65535, because
// converting a double outside the target type's range is undefined; callers get this from the
// limit passed to count().
void put_u16(uint8_t* out, int index, double v) {
  const auto w = static_cast<uint16_t>(v);
  out[2 * index] = static_cast<uint8_t>(w & 0xFF);
  out[2 * index + 1] = static_cast<uint8_t>(w >> 8);
}

// As put_u16 with four bytes per index: the value must lie in 0..4294967295.
void put_u32(uint8_t* out, int index, double v) {
  const auto w = static_cast<uint32_t>(v);
  for (int b = 0; b < 4; ++b) out[4 * index + b] = static_cast<uint8_t>(w >> (8 * b));
}

}  // namespace

// The answers of a receiver's signal on the grid of its board at its rate: the ideal
// model's, or the physical link's statistical eye (cached per link state).
struct ScanModel::View {
  // The declaration order matters: members are initialised in this order, and grid and ui both
  // read model.
  SignalModel model;
  ScanGrid grid;
  double ui;
  std::shared_ptr<const physics::StatEye> eye;  // null: the ideal model answers
  // as_locked treats the receiver as locked whatever the channel model says, so that the sampling
  // point and the fast diamond can be evaluated without a lock.
  View(const ScanModel& scans, const Firmware& fw, int receiver, bool as_locked = false)
      : model(as_signal(fw, receiver, as_locked)),
        grid(ScanGrid::of(fw.profile().board_type, model.signal().line_rate_gbps)),
        ui(model.unit_interval_ps()) {
    // Without a lock or a unit interval no eye is built, and the ideal model answers even on a
    // physical link.
    if (!scans.ideal_ && model.signal().locked && ui > 0.0) eye = scans.eye_of(fw, receiver);
  }
  // The statistical eye is indexed by phase relative to the grid's centre, whereas the ideal model
  // works out a timing and a level ratio in ps and mV and combines them.
  double ratio(int phase_code, int offset_code) const {
    if (eye) return eye->ratio(eye->phase_index(phase_code, grid.centre_phase), offset_code);
    return model.combine(timing(phase_code), level(offset_code));
  }
  double width_ps(double ber) const { return eye ? eye->width_ps_at(ber) : model.eye_width_at(ber); }
  double height_mv(double ber) const { return eye ? eye->height_mv_at(ber) : model.eye_height_at(ber); }

 private:
  double timing(int phase_code) const { return model.timing_ratio(grid.phase_ps(phase_code, ui)); }
  double level(int offset_code) const { return model.level_ratio(grid.offset_mv(offset_code)); }
  static ReceivedSignal as_signal(const Firmware& fw, int receiver, bool as_locked) {
    ReceivedSignal s = received_signal(fw, receiver);
    if (as_locked) s.locked = true;
    return s;
  }
};

namespace {

// What a pattern code loads, as the simulated firmware defines it: 0 PRBS7, 1 PRBS9,
// 2 PRBS15, 3 PRBS23, 4 PRBS31, 5 the user pattern (registers 529-531, 48 bits, first
// word first, most significant bit first), 6 PRBS58 (random data), 7 PRBS11; any other
// code random data. PRBS7, PRBS9 and the user pattern are enumerated exactly.
physics::PatternStats pattern_of(const Firmware& fw, int generator) {
  physics::PatternStats p;
  const int code = fw.reg(generator, kPatternCode);
  static constexpr const char* kNames[] = {"PRBS7", "PRBS9", "PRBS15", "PRBS23", "PRBS31", "user", "PRBS58", "PRBS11"};
  p.name = code >= 0 && code < 8 ? kNames[code] : "code " + std::to_string(code);
  // For codes other than 0, 1 and 5 the bits stay empty.
  if (code == 0) p.bits = physics::prbs_bits(7);
  if (code == 1) p.bits = physics::prbs_bits(9);
  if (code == 5) {
    for (int w = 0; w < 3; ++w)
      for (int b = 15; b >= 0; --b) p.bits.push_back(static_cast<uint8_t>((fw.reg(generator, kUserWord0 + w) >> b) & 1));
  }
  return p;
}

}  // namespace

// Collects what the statistical eye depends on. The early returns hand back a partly filled
// result: without a generator the receiver's own values are set, but swing, emphasis, SJ and
// pattern keep their defaults. RJ, BUJ and AM come from received_signal with the generator's
// stress already included.
physics::LinkInputs link_inputs(const Firmware& fw, int receiver) {
  physics::LinkInputs in;
  const ReceivedSignal s = received_signal(fw, receiver);
  const auto* links = fw.find<LinkStateModel>();
  const auto* channels = fw.find<ChannelModel>();
  in.locked = s.locked;
  in.rate_gbps = s.line_rate_gbps;
  const ScanGrid g = ScanGrid::of(fw.profile().board_type, s.line_rate_gbps);
  in.codes_per_ui = g.codes_per_ui;
  in.step_mv = g.step_mv;
  in.rows = kRows;
  in.rj_ps = s.rj_ps;
  in.dj_ps = s.dj_ps;
  in.buj_pp_ps = s.buj_pp_ps;
  in.noise_mv = s.noise_mv;
  in.am_pp_mv = s.am_pp_mv;
  in.skew_ps = s.skew_ps;
  if (links == nullptr || channels == nullptr || !valid_target(receiver)) return in;
  const LinkState& rx = links->at(receiver);
  in.loss_db = rx.intrinsic.channel_loss_db;
  in.dcd_ps = rx.intrinsic.dcd_ps;
  in.ctle_db = rx.rx.ctle_db;
  in.dfe_taps = rx.rx.dfe_on ? rx.rx.dfe_value : 0;
  const double bw_hz = rx.rx.cdr_bandwidth_mhz * 1e6;
  // The CDR tracks slow jitter, so only the untracked share is passed on. A frequency of 0 means
  // none was given, and the jitter then counts in full.
  if (rx.intrinsic.pj_pp_ps > 0)
    in.pj_pp_ps = rx.intrinsic.pj_pp_ps * (rx.intrinsic.pj_hz > 0 ? physics::cdr_error_transfer(rx.intrinsic.pj_hz, bw_hz) : 1.0);
  const int g_ch = channels->generator_seen_by(fw, receiver);
  if (g_ch == ChannelModel::kNoGenerator) return in;
  const LinkState& gen = links->at(g_ch);
  // Emphasis goes in as a magnitude, so its sign is lost. It is kept apart from the swing here,
  // unlike in received_signal, which folds it into the amplitude.
  in.pre_db = std::fabs(gen.tx.pre_emphasis_db);
  in.post_db = std::fabs(gen.tx.post_emphasis_db);
  double eye_mv = rx.intrinsic.amplitude_mv;
  // The rails of a default eye sit at 95 % of the offset range on both sides of the centre. With
  // centre code 128 and a 1.5 mV step that is 0.95 x 2 x 127 x 1.5 = 361.95 mV.
  if (!(eye_mv > 0.0)) eye_mv = kRangeFill * 2.0 * (kRows - 1 - g.centre_offset) * g.step_mv;
  in.swing_mv = eye_mv * gen.tx.amplitude_mv * gen.tx.main_tap / kNominalSwingMv;
  // SJ is taken from the generator's raw setting, not from received_signal, whose figure has
  // already been reduced for CDR tracking; using that one would apply the tracking twice.
  if (gen.stress.sj_on)
    in.sj_pp_ps = gen.stress.sj_pp_ps *
                  (gen.stress.sj_hz > 0 ? physics::cdr_error_transfer(gen.stress.sj_hz, bw_hz) : 1.0);
  in.pattern = pattern_of(fw, g_ch);
  const auto* scans = fw.find<ScanModel>();
  // PAM4 drops the generator's pattern and returns before the forced transition density is looked
  // at, so that setting has no effect here.
  if (scans != nullptr && scans->pam4_mode(fw, receiver)) {
    in.pam4 = true;
    in.pam4_levels = rx.intrinsic.pam4_levels;
    in.pattern = physics::PatternStats{};
    in.pattern.name = "PAM4, independent equiprobable symbols";
    return in;
  }
  if (rx.intrinsic.transition_density_forced) {
    // The enumerated bits must go, since they would carry a transition density of their own.
    in.pattern.bits.clear();
    in.pattern.transition_density = rx.intrinsic.transition_density;
    in.pattern.name += " (forced transition density)";
  }
  return in;
}

// Rebuilds the eye only when the inputs differ from those the cached one was built from. The
// receiver must be a valid target, as it indexes the cache directly. The cache changes inside this
// const method, so concurrent readers need the firmware's mutex too. Callers share ownership, so
// an eye in use outlives its replacement in the slot.
std::shared_ptr<const physics::StatEye> ScanModel::eye_of(const Firmware& fw, int receiver) const {
  physics::LinkInputs in = link_inputs(fw, receiver);
  // Forced so that a change of lock alone neither invalidates the cached eye nor alters the
  // prediction.
  in.locked = true;
  auto& slot = cache_[static_cast<std::size_t>(receiver)];
  if (!slot || !(slot->given() == in)) slot = std::make_shared<const physics::StatEye>(in);
  return slot;
}

std::optional<physics::LinkPrediction> ScanModel::prediction(const Firmware& fw, int receiver) const {
  if (!valid_target(receiver) || !signal_present(fw, receiver)) return std::nullopt;
  return physics::predict(*eye_of(fw, receiver));
}

ScanGrid ScanGrid::of(uint16_t board_type, double rate) {
  ScanGrid g;
  if (calibrated_step_board(board_type)) {
    g.calibrated_step = true;
    // 65 codes make one unit interval but 64 columns are scanned, so with the centre at 32 a scan
    // runs from -32/65 to +31/65 of the interval.
    g.codes_per_ui = 65;
    g.columns = 64;
    g.centre_phase = 32;
    g.step_mv = 1.0;
    if (board_row(board_type).offset_step_curve) {
      // Sums the polynomial with a running power of the rate: rate 0 gives c0, about 6.50 mV, and
      // 10 Gbit/s about 6.26 mV. A sum that is not finite and positive leaves the step at 1 mV.
      double step = 0.0, power = 1.0;
      for (double c : kOffsetStepCurve) {
        step += c * power;
        power *= rate;
      }
      if (std::isfinite(step) && step > 0.0) g.step_mv = step;
    }
  } else {
    g.step_mv = rate <= 15.0 ? 1.5 : 1.73;
  }
  return g;
}

// Folds the distance from the centre to the nearest whole unit interval, so codes beyond one
// interval repeat the eye. With 65 codes per interval, centre 32 and 100 ps, code 96 is 98.46 ps
// away and returns -1.54 ps.
double ScanGrid::phase_ps(int phase_code, double ui) const {
  if (!(ui > 0.0)) return 0.0;
  const double d = (phase_code - centre_phase) * ui / codes_per_ui;
  return d - ui * std::round(d / ui);
}

double ScanGrid::offset_mv(int offset_code) const { return (offset_code - centre_offset) * step_mv; }

// The signal as the ideal model takes it: impairments from the receiver's entry, swing and stress
// from the generator it sees. Without a signal the rate and intrinsic values are still filled in,
// but amplitude is 0 and locked is false.
ReceivedSignal received_signal(const Firmware& fw, int receiver) {
  ReceivedSignal s;
  const auto* links = fw.find<LinkStateModel>();
  const auto* channels = fw.find<ChannelModel>();
  if (links == nullptr || channels == nullptr || !valid_target(receiver)) {
    s.locked = false;
    return s;
  }
  const LinkState& rx = links->at(receiver);
  s.line_rate_gbps = channels->line_rate(fw, receiver);
  s.locked = channels->locked(fw, receiver);
  s.rj_ps = rx.intrinsic.rj_ps;
  s.dj_ps = rx.intrinsic.dj_ps;
  s.noise_mv = rx.intrinsic.noise_mv;
  s.transition_density = rx.intrinsic.transition_density;
  s.skew_ps = rx.rx.skew_ps;
  if (!signal_present(fw, receiver)) {
    s.amplitude_mv = 0.0;
    s.locked = false;
    return s;
  }
  const LinkState& gen = links->at(channels->generator_seen_by(fw, receiver));
  const double emphasis_db = std::fabs(gen.tx.pre_emphasis_db) + std::fabs(gen.tx.post_emphasis_db);
  double eye_mv = rx.intrinsic.amplitude_mv;
  if (!(eye_mv > 0.0)) {
    const ScanGrid g = ScanGrid::of(fw.profile().board_type, s.line_rate_gbps);
    eye_mv = kRangeFill * 2.0 * (kRows - 1 - g.centre_offset) * g.step_mv;
  }
  // Pre- and post-emphasis both shrink the eye, whatever their sign: 6 dB in total roughly halves
  // it.
  s.amplitude_mv = eye_mv * gen.tx.amplitude_mv * gen.tx.main_tap / kNominalSwingMv *
                   std::pow(10.0, -emphasis_db / 20.0);
  const StressState& st = gen.stress;
  // Independent random jitters add as squares: 0.5 ps intrinsic and 1.2 ps injected give 1.3 ps.
  if (st.rj_on) s.rj_ps = std::sqrt(s.rj_ps * s.rj_ps + st.rj_rms_ps * st.rj_rms_ps);
  if (st.sj_on) {
    const double f = st.sj_hz, fc = rx.rx.cdr_bandwidth_mhz * 1e6;
    // A first-order high-pass for the jitter the CDR fails to track: 3 MHz jitter at a 4 MHz
    // bandwidth keeps 3/5 of its size. A zero frequency or bandwidth keeps all of it.
    const double seen = f > 0.0 && fc > 0.0 ? f / std::sqrt(f * f + fc * fc) : 1.0;
    s.sj_pp_ps = st.sj_pp_ps * seen;
  }
  if (st.buj_on) s.buj_pp_ps = st.buj_pp_ps;
  if (st.am_on) s.am_pp_mv = st.am_mv;
  return s;
}

// Switches count() from rounded means to random draws; the seed fixes the sequence, which all
// targets share.
void ScanModel::set_poisson(uint64_t seed) { rng_.emplace(seed); }
void ScanModel::set_expectation() { rng_.reset(); }

// Turns expected errors into a register count: draw, divide, round, then cap at the field's limit.
// The draw comes before the division because the randomness belongs to single errors. A mean of
// 500,000 errors at 2500 per count gives 200; a mean of 1000 gives 0.4 and so 0. Negative,
// infinite and NaN input counts as 0, not as the limit.
double ScanModel::count(double expected_errors, double errors_per_count, double limit) {
  double e = std::isfinite(expected_errors) ? std::max(0.0, expected_errors) : 0.0;
  if (rng_ && e > 0.0) {
    // Past 1e15 a draw differs from its mean by less than a count of any field.
    if (e < 1e15) e = static_cast<double>(std::poisson_distribution<long long>(e)(*rng_));
  }
  return std::min(limit, std::round(e / errors_per_count));
}

double ScanModel::sampling_point_ratio(const Firmware& fw, int receiver) const {
  if (!valid_target(receiver)) return 0.0;
  const View v(*this, fw, receiver, true);
  int phase = v.grid.centre_phase, offset = v.grid.centre_offset;
  // Until the host writes the register the grid's centre is used, the same point on_read reports.
  // Once written, the low seven bits are the phase and the high byte the offset: 0x8020 is phase
  // 32, offset 128.
  if (t_[static_cast<std::size_t>(receiver)].point_written) {
    const uint16_t point = fw.reg(receiver, kSamplingPoint);
    phase = point & 0x7F;
    offset = point >> 8;
  }
  return v.ratio(phase, offset);
}

uint16_t ScanModel::fast_diamond(const Firmware& fw, int receiver) const {
  if (!valid_target(receiver) || !comparing(fw, receiver) || !signal_present(fw, receiver)) return 0;
  const View v(*this, fw, receiver, true);
  if (!(v.ui > 0.0)) return 0;
  // Counts whole codes inside the opening. The small addend keeps an exact multiple from dropping
  // a code through rounding, and the clamp fits the result into one byte. A 30 ps width at 100 ps
  // and 65 codes per interval is 19.5 codes and gives 19.
  auto codes = [](double span, double per_code) {
    const double n = std::floor(span / per_code + 1e-9);
    return static_cast<uint16_t>(std::clamp(n, 0.0, 255.0));
  };
  const uint16_t width = codes(v.width_ps(kFastDiamondBer), v.ui / v.grid.codes_per_ui);
  const uint16_t height = codes(v.height_mv(kFastDiamondBer), v.grid.step_mv);
  return static_cast<uint16_t>((height << 8) | width);
}

// PAM4 holds once an eye-level register was written, or while the channel model has PAM4 blocks
// stored for the target's pair and side. on_write sets the flag whatever the value written and
// does not clear it.
bool ScanModel::pam4_mode(const Firmware& fw, int target) const {
  if (!valid_target(target)) return false;
  if (t_[static_cast<std::size_t>(target)].pam4) return true;
  const auto* channels = fw.find<ChannelModel>();
  return channels != nullptr && channels->pam4_blocks_stored(target / 2, target % 2) > 0;
}

void ScanModel::on_write(Firmware& fw, int target, int address, uint16_t /*value*/) {
  if (!valid_target(target)) return;
  Target& t = t_[static_cast<std::size_t>(target)];
  switch (address) {
    case kSamplingPoint:
      t.point_written = true;
      break;
    case kBathtubOffset:
      t.bathtub_offset_written = true;
      break;
    // Starting a fast eye puts this target's eye blocks back to row format, undoing what a gate
    // start set.
    case kFastEye:
      t.column_eye = false;
      break;
    case kInnerEyeLevel:
    case kOuterEyeLevel:
    case kOuterEyeLevel5519:
      t.pam4 = true;
      break;
    case kGateLow:
      // A nonzero gate started on target 0 or 4 switches all targets, not just its own group, to
      // column eyes and parallel bathtubs. Writing the high word alone does not trigger this.
      if ((target == 0 || target == 4) && gate_of(fw, target) != 0.0)
        for (Target& each : t_) each.column_eye = each.parallel_bathtub = true;
      break;
    default:
      break;
  }
}

std::optional<uint16_t> ScanModel::on_read(Firmware& fw, int target, int address) {
  if (!valid_target(target)) return std::nullopt;
  // Polling the lock ends the parallel bathtub for this target, so its next single block has the
  // ordinary format.
  if (address == kLockStatus) t_[static_cast<std::size_t>(target)].parallel_bathtub = false;
  if (address == kSignalToNoise) return snr_word(fw, target);
  // Before anything placed it, the detector samples at its grid's centre, and its
  // sampling-point register reads back that point, as a real detector's does.
  if (address == kSamplingPoint && !t_[static_cast<std::size_t>(target)].point_written) {
    const auto* channels = fw.find<ChannelModel>();
    // The centre is needed at the receiver's present rate; without a channel model the profile's
    // line rate stands in.
    const ScanGrid g = ScanGrid::of(fw.profile().board_type,
                                    channels != nullptr ? channels->line_rate(fw, target) : fw.profile().line_rate);
    return static_cast<uint16_t>((g.centre_offset << 8) | (g.centre_phase & 0x7F));
  }
  return std::nullopt;  // the channel model answers the lock itself
}

std::optional<std::vector<uint8_t>> ScanModel::on_extended(Firmware& fw, const Request& req) {
  const int target = req.bytes[2];
  // Frames of other kinds must be turned away before the target is checked; otherwise an invalid
  // target would make this model answer them with zeros.
  switch (req.kind) {
    case FrameKind::ScanBlocks:
    case FrameKind::ScanBlock:
    case FrameKind::SweepBlock:
    case FrameKind::VerticalScan:
      break;
    default:
      return std::nullopt;
  }
  if (!valid_target(target)) return std::vector<uint8_t>(kMaxReply, 0);
  switch (req.kind) {
    case FrameKind::ScanBlocks:
      return eye_block(fw, target, req.bytes[3]);
    case FrameKind::ScanBlock:
      return pam4_mode(fw, target) ? histogram_block(fw, target) : single_block(fw, target);
    case FrameKind::SweepBlock:
      return sweep_block(fw, target);
    // Only VerticalScan can get here, as the first switch has let just four kinds through.
    default:
      return vertical_block(fw, target, req.bytes[3]);
  }
}

std::vector<uint8_t> ScanModel::eye_block(const Firmware& fw, int target, int k) {
  std::vector<uint8_t> out(kMaxReply, 0);
  if (!comparing(fw, target)) return out;
  const View v(*this, fw, target);
  // In column format k is a phase code and the reply holds 256 offset rows as 32-bit counts over
  // the programmed gate, 1024 bytes. In row format below, k is an offset code and the reply holds
  // 16-bit counts over a fixed 25000 bits, so a ratio of 0.5 reads 12500.
  if (v.grid.calibrated_step || t_[static_cast<std::size_t>(target)].column_eye) {
    const double bits = gate_of(fw, target) * kBitsPerGateUnit;
    for (int r = 0; r < kRows; ++r)
      put_u32(out.data(), r, count(v.ratio(k, r) * bits, kErrorsPerWideCount, kU32));
    return out;
  }
  for (int c = 0; c < v.grid.columns; ++c)
    put_u16(out.data(), c, count(v.ratio(c, k) * kBitsPerGateUnit, 1.0, kU16));
  return out;
}

int ScanModel::bathtub_offset(const Firmware& fw, int target) const {
  if (t_[static_cast<std::size_t>(target)].bathtub_offset_written) return fw.reg(target, kBathtubOffset) & 0xFF;
  return ScanGrid{}.centre_offset;
}

// Writes n 32-bit counts along the phase axis at the bathtub offset. If the receiver is not
// comparing, the buffer is left untouched, so the caller must have zeroed it.
void ScanModel::horizontal_u32(const Firmware& fw, int target, int n, uint8_t* out) {
  if (!comparing(fw, target)) return;
  const View v(*this, fw, target);
  const double bits = gate_of(fw, target) * kBitsPerGateUnit;
  const int w = bathtub_offset(fw, target);
  for (int i = 0; i < n; ++i)
    put_u32(out, i, count(v.ratio(i, w) * bits, kErrorsPerWideCount, kU32));
}

std::vector<uint8_t> ScanModel::single_block(const Firmware& fw, int target) {
  std::vector<uint8_t> out(kMaxReply, 0);
  if (t_[static_cast<std::size_t>(target)].parallel_bathtub) {
    // Target 4 returns targets 0 to 3 in one reply, 64 counts or 256 bytes each; other targets
    // return their own 64.
    if (target == 4) {
      for (int j = 0; j < 4; ++j) horizontal_u32(fw, j, kParallelPoints, out.data() + 256 * j);
    } else {
      horizontal_u32(fw, target, kParallelPoints, out.data());
    }
    return out;
  }
  // Rate 0 will do here, as only the step size depends on the rate and just the board kind and
  // column count are used.
  const ScanGrid grid = ScanGrid::of(fw.profile().board_type, 0.0);
  if (grid.calibrated_step) {
    horizontal_u32(fw, target, grid.columns, out.data());
    return out;
  }
  if (!comparing(fw, target)) return out;
  const View v(*this, fw, target);
  const int w = bathtub_offset(fw, target);
  for (int i = 0; i < v.grid.columns; ++i) {
    const double ber = v.ratio(i, w);
    // The dwell: m x 25000 bits, m = 1 (field 1) or 10 x the field.
    double field = 1.0, bits = kBitsPerGateUnit;
    // A longer dwell is chosen when twenty units of bits still fit the 16-bit count, which makes
    // the field at least 2 and keeps 1 for the short dwell. A ratio of 0.001 gives field 262 and
    // count 65500; 0.5 gives field 1 and count 12500; a ratio of 0 takes the longest dwell, 65535.
    if (ber * kBitsPerGateUnit * 20.0 <= kU16) {
      field = ber > 0.0 ? std::min(kU16, std::floor(kU16 / (ber * kBitsPerGateUnit * 10.0))) : kU16;
      bits = kBitsPerGateUnit * 10.0 * field;
    }
    put_u16(out.data(), 2 * i, count(ber * bits, 1.0, kU16));
    put_u16(out.data(), 2 * i + 1, field);
  }
  return out;
}

std::vector<uint8_t> ScanModel::sweep_block(const Firmware& fw, int target) {
  std::vector<uint8_t> out(kMaxReply, 0);
  if (!comparing(fw, target)) return out;
  const View v(*this, fw, target);
  const double bits = gate_of(fw, target) * kBitsPerGateUnit;
  const int w = bathtub_offset(fw, target);
  for (int i = 0; i < kSweepPoints; ++i)
    put_u32(out.data(), i, count(v.ratio(i, w) * bits, 1.0, kU32));
  return out;
}

std::vector<uint8_t> ScanModel::vertical_block(const Firmware& fw, int target, int column) {
  std::vector<uint8_t> out(kMaxReply, 0);
  if (!comparing(fw, target)) return out;
  const View v(*this, fw, target);
  for (int r = 0; r < kRows; ++r) {
    const double ber = v.ratio(column, r);
    // The dwell is fixed, so the programmed gate has no influence: a ratio of 0.5 reads 5000 on
    // calibrated-step boards (1000 units, 2500 errors per count) and 12500 on the others.
    if (v.grid.calibrated_step) {
      put_u32(out.data(), r,
              count(ber * kCalibratedVerticalGate * kBitsPerGateUnit, kErrorsPerWideCount, kU32));
    } else {
      put_u16(out.data(), r, count(ber * kBitsPerGateUnit, 1.0, kU16));
    }
  }
  return out;
}

std::vector<uint8_t> ScanModel::histogram_block(const Firmware& fw, int target) {
  std::vector<uint8_t> out(kMaxReply, 0);
  if (!comparing(fw, target)) return out;
  if (!ideal_) {
    // The levels sampled at the sampling instant do not depend on the checker's lock.
    if (!signal_present(fw, target)) return out;
    const auto eye = eye_of(fw, target);
    const auto& h = eye->pam4_histogram();
    for (int k = 0; k < kHistogramBins && k < static_cast<int>(h.size()); ++k)
      put_u32(out.data(), k, count(h[static_cast<std::size_t>(k)], 1.0, kI32));
    return out;
  }
  const ReceivedSignal s = received_signal(fw, target);
  // One unit is a sixth of the rail-to-rail amplitude, which puts the outer levels at -3 and +3.
  const double unit = s.amplitude_mv / 6.0;
  if (!(unit > 0.0)) return out;
  const double sigma = s.noise_mv / unit;
  const auto* links = fw.find<LinkStateModel>();
  const auto levels = links != nullptr ? links->at(target).intrinsic.pam4_levels : IntrinsicImpairment{}.pam4_levels;
  for (int k = 0; k < kHistogramBins; ++k) {
    // Bins are 1/16 unit wide and centred on k/16 - 5, so bin 32 is centred on -3, bin 80 on 0 and
    // bin 128 on +3.
    const double lo = k / 16.0 - 5.0 - 1.0 / 32.0, hi = lo + 1.0 / 16.0;
    double p = 0.0;
    for (double l : levels) {
      // Rescales the levels so that the outer two land on -3 and +3 while the inner ones keep
      // their relative spacing; the defaults become -3, -1, 1 and 3.
      const double level = 3.0 * (-1.0 + 2.0 * (l - levels[0]) / (levels[3] - levels[0]));
      if (sigma > 0.0) {
        p += gaussian_tail((lo - level) / sigma) - gaussian_tail((hi - level) / sigma);
      } else if (level >= lo && level < hi) {
        p += 1.0;
      }
    }
    // Each of the four levels gets a quarter of the 1048576 samples.
    const double c = count(0.25 * kHistogramSamples * p, 1.0, kI32);
    put_u32(out.data(), k, c);
  }
  return out;
}

// Compares a sixth of the amplitude with the rms noise: 360 mV and 6 mV give 20 dB, sent as 200 in
// tenths of a dB, or as 10^1.71, rounded to 51, on boards with snr_decibel_word. Zero noise gives
// an infinite ratio, which the clamp turns into 65535 or 1 respectively. 0 is returned only when
// there is no amplitude.
uint16_t ScanModel::snr_word(const Firmware& fw, int target) const {
  const ReceivedSignal s = received_signal(fw, target);
  const uint16_t board = fw.profile().board_type;
  const bool decibel_word = board_row(board).snr_decibel_word;
  if (!(s.amplitude_mv > 0.0)) return 0;
  double snr = s.noise_mv > 0.0 ? 20.0 * std::log10(s.amplitude_mv / 6.0 / s.noise_mv)
                                : std::numeric_limits<double>::infinity();
  // A PAM4 receiver of the physical link: the levels' own spread (ISI, jitter, noise).
  if (!ideal_ && valid_target(target) && pam4_mode(fw, target)) snr = eye_of(fw, target)->pam4().snr_db;
  const double word = decibel_word ? std::pow(10.0, (37.1 - snr) / 10.0) : 10.0 * snr;
  return static_cast<uint16_t>(std::clamp(std::round(word), 1.0, kU16));
}

}  // namespace bertsim
