/*
 * Computes the error ratio of a serial receiver at each sampling phase and threshold row by
 * convolving probability distributions instead of simulating bits. The constructor conditions the
 * inputs, build_pulse derives the response to a single bit and its cursors, and build (or
 * build_pam4) combines intersymbol interference, jitter, amplitude modulation and noise into
 * table_. That order is fixed, since the table needs h_, h_zero_ and dfe_ from the pulse. Queries
 * such as ratio, opening and the width and height methods only read the finished table, and
 * predict fits a jitter model to the widths they return. Time is counted in fine samples of dt_ ps
 * and voltage in bins of a quarter of a threshold step.
 */
#include "sim/physics/stat_eye.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace bertsim::physics {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kRiseSigmas = 1.6832424671458286;  // 20-80 % of a Gaussian edge, in sigma
constexpr int kSinusoidSamples = 32;
constexpr double kTailSigmas = 8.5;  // Q(8.5) ~ 1e-17: below every count the board makes
constexpr int kMaxPost = 80;         // post-cursor UIs kept at most
constexpr double kPoleShare = 0.75;  // share of the channel's loss (dB) from its pole
constexpr double kShelfUi = 40.0;    // the shelf's corner: rate / 40 (a tail of many UI)
constexpr int kFarEvery = 4;         // fine samples between recomputations of the far ISI

// The Gaussian cumulative distribution, written with erfc so that deep lower tails keep their
// relative precision; one minus a number close to 1 would round them to zero.
double phi(double z) { return 0.5 * std::erfc(-z / std::sqrt(2.0)); }

double finite_or(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// A discrete distribution on the fine grid: weight at integer offsets lo..lo+size-1.
struct Kernel {
  // Starts as a unit mass at offset 0, which is the neutral element of convolution, so sources can
  // be folded in one after another.
  int lo = 0;
  std::vector<double> w{1.0};
  int hi() const { return lo + static_cast<int>(w.size()) - 1; }
};

// The kernel convolved with point masses at `shifts` (fine samples, fractional: split
// between the two neighbours), equal weights.
Kernel convolve_points(const Kernel& k, const std::vector<double>& shifts) {
  if (shifts.empty()) return k;
  double smin = shifts[0], smax = shifts[0];
  for (double s : shifts) smin = std::min(smin, s), smax = std::max(smax, s);
  Kernel out;
  out.lo = k.lo + static_cast<int>(std::floor(smin));
  // Leaves room for the upper neighbour of the largest shift. A single mass at 0 with shifts -1.5
  // and 1.5 gets bins -2..3 and puts 0.25 into each of -2, -1, 1 and 2.
  out.w.assign(k.w.size() + static_cast<std::size_t>(std::floor(smax) - std::floor(smin)) + 2, 0.0);
  const double each = 1.0 / static_cast<double>(shifts.size());
  for (double s : shifts) {
    const int base = static_cast<int>(std::floor(s));
    const double frac = s - base;
    for (std::size_t i = 0; i < k.w.size(); ++i) {
      if (k.w[i] == 0.0) continue;
      const int at = k.lo + static_cast<int>(i) + base - out.lo;
      // Splitting by the fraction keeps both the total weight and the mean of the shifted mass.
      out.w[static_cast<std::size_t>(at)] += each * (1.0 - frac) * k.w[i];
      out.w[static_cast<std::size_t>(at + 1)] += each * frac * k.w[i];
    }
  }
  return out;
}

// Equally spaced phases of one cycle, taken at the middle of each step, reproduce the density of a
// sinusoid, which crowds towards its extremes. The amplitude is half of pp, so pp 4 at scale 1
// stays within -2..2.
std::vector<double> sinusoid(double pp, double scale) {
  std::vector<double> s;
  for (int k = 0; k < kSinusoidSamples; ++k)
    s.push_back(0.5 * pp * scale * std::sin(2.0 * kPi * (k + 0.5) / kSinusoidSamples));
  return s;
}

// Midpoints of n equal cells across the range: pp 4 at scale 1 with n = 2 gives -1 and 1.
std::vector<double> uniform(double pp, double scale, int n) {
  std::vector<double> s;
  for (int k = 0; k < n; ++k) s.push_back(pp * scale * ((k + 0.5) / n - 0.5));
  return s;
}

// The timing-jitter density on the fine grid (dt ps per sample): bounded parts as point
// masses, then the Gaussian as exact integrals over each sample's interval.
Kernel jitter_kernel(const LinkInputs& in, double dt) {
  const double per = 1.0 / dt;
  Kernel k;
  // Independent sources add in time, so their densities convolve. A dual-Dirac separation of 4 ps
  // becomes two half-weight masses at -2 and +2 ps.
  if (in.dj_ps > 0) k = convolve_points(k, {-0.5 * in.dj_ps * per, 0.5 * in.dj_ps * per});
  if (in.dcd_ps > 0) k = convolve_points(k, {-0.5 * in.dcd_ps * per, 0.5 * in.dcd_ps * per});
  if (in.sj_pp_ps > 0) k = convolve_points(k, sinusoid(in.sj_pp_ps, per));
  if (in.pj_pp_ps > 0) k = convolve_points(k, sinusoid(in.pj_pp_ps, per));
  if (in.buj_pp_ps > 0)
    k = convolve_points(k, uniform(in.buj_pp_ps, per, std::max(2, static_cast<int>(in.buj_pp_ps * per) + 1)));
  const double sigma = in.rj_ps * per;  // in samples
  // A Gaussian narrower than a thousandth of a sample is left out; this also avoids dividing by a
  // zero sigma.
  if (!(sigma > 1e-3)) return k;
  const int reach = static_cast<int>(std::ceil(kTailSigmas * sigma)) + 1;
  Kernel g;
  g.lo = k.lo - reach;
  g.w.assign(k.w.size() + 2 * static_cast<std::size_t>(reach), 0.0);
  for (std::size_t i = 0; i < k.w.size(); ++i) {
    if (k.w[i] == 0.0) continue;
    const int c = k.lo + static_cast<int>(i);
    for (int d = -reach; d <= reach; ++d) {
      // The interval masses telescope when summed over d, so the total stays 1 up to the tail cut
      // at reach, even when sigma is smaller than a sample.
      const double p = phi((d + 0.5) / sigma) - phi((d - 0.5) / sigma);
      g.w[static_cast<std::size_t>(c + d - g.lo)] += k.w[i] * p;
    }
  }
  return g;
}

// A level distribution on the bin grid, dense over its occupied range.
struct Levels {
  // Unlike Kernel this starts empty, with no weight at all. Later steps test w.empty() to
  // recognise a bit value that never occurs.
  int lo = 0;
  std::vector<double> w;
  // Shares the weight between the two bins around pos and preserves the mean: add(2.25, 1) puts
  // 0.75 in bin 2 and 0.25 in bin 3.
  void add(double pos, double weight) {
    const int b = static_cast<int>(std::floor(pos));
    const double frac = pos - b;
    grow(b, b + 1);
    w[static_cast<std::size_t>(b - lo)] += weight * (1.0 - frac);
    w[static_cast<std::size_t>(b + 1 - lo)] += weight * frac;
  }
  // Only ever widens the range, filling with zeros. It may reallocate w, so callers grow to the
  // full range before they take a data pointer or add many points.
  void grow(int a, int b) {
    if (w.empty()) {
      lo = a;
      w.assign(static_cast<std::size_t>(b - a + 1), 0.0);
      return;
    }
    const int hi = lo + static_cast<int>(w.size()) - 1;
    if (a < lo) {
      w.insert(w.begin(), static_cast<std::size_t>(lo - a), 0.0);
      lo = a;
    }
    if (b > hi) w.resize(w.size() + static_cast<std::size_t>(b - hi), 0.0);
  }
};

}  // namespace

// Finds z with Gaussian upper tail p by bisection. The tail falls as z rises, so lo moves up while
// the tail at mid is still larger than p: 0.5 gives 0 and 1e-12 gives about 7.03.
double q_inverse(double p) {
  double lo = -40.0, hi = 40.0;
  for (int i = 0; i < 200 && hi - lo > 1e-13; ++i) {
    const double mid = 0.5 * (lo + hi);
    (0.5 * std::erfc(mid / std::sqrt(2.0)) > p ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// Inverts the loop's 3 dB condition. Setting the squared jitter transfer to 1/2 gives x^4 - 2(1 +
// z2)x^2 - 1 = 0 for x = bandwidth / natural frequency, and the divisor is its positive root.
// cdr_jitter_transfer therefore returns 1/sqrt(2) at bandwidth_hz.
double cdr_natural_hz(double bandwidth_hz) {
  const double z2 = 2.0 * kCdrDamping * kCdrDamping;
  return bandwidth_hz / std::sqrt(1.0 + z2 + std::sqrt((1.0 + z2) * (1.0 + z2) + 1.0));
}

// Share of the input jitter that the recovered clock follows, for a second-order loop with a zero:
// 1 at zero frequency, falling above the bandwidth. Without a bandwidth nothing is followed.
double cdr_jitter_transfer(double f_hz, double bandwidth_hz) {
  if (!(bandwidth_hz > 0.0)) return 0.0;
  const double x = f_hz / cdr_natural_hz(bandwidth_hz), z = kCdrDamping;
  const double num = 1.0 + 4.0 * z * z * x * x;
  const double den = (1.0 - x * x) * (1.0 - x * x) + 4.0 * z * z * x * x;
  return std::sqrt(num / den);
}

// Share of the jitter left between data and clock. It rises with the square of frequency at low f
// and tends to 1 far above the loop. With no bandwidth the jitter remains in full, except that a
// frequency of zero or less counts as none.
double cdr_error_transfer(double f_hz, double bandwidth_hz) {
  if (!(bandwidth_hz > 0.0) || !(f_hz > 0.0)) return f_hz > 0.0 ? 1.0 : 0.0;
  const double x = f_hz / cdr_natural_hz(bandwidth_hz), z = kCdrDamping;
  const double den = (1.0 - x * x) * (1.0 - x * x) + 4.0 * z * z * x * x;
  return x * x / std::sqrt(den);
}

// Only the untracked share uses up the margin, so the tolerance is the margin divided by that
// share: a share of 0.1 tolerates ten times the margin. Where the loop tracks fully the limit is
// infinite.
double cdr_jitter_tolerance_pp_ps(double f_hz, double bandwidth_hz, double margin_pp_ps) {
  const double e = cdr_error_transfer(f_hz, bandwidth_hz);
  return e > 0.0 ? margin_pp_ps / e : std::numeric_limits<double>::infinity();
}

// One period of the sequence from a shift register. An empty result stands for an unknown degree
// as well as for 23 and 31, and build treats an empty pattern as random data.
std::vector<uint8_t> prbs_bits(int degree) {
  int tap = 0;
  switch (degree) {
    case 7: tap = 6; break;
    case 9: tap = 5; break;
    case 11: tap = 9; break;
    case 15: tap = 14; break;
    case 23: tap = 18; break;
    case 31: tap = 28; break;
    default: return {};
  }
  if (degree > 15) return {};  // too long to enumerate: use its statistics
  const uint32_t mask = (1u << degree) - 1u;
  // The register starts with all ones because the all-zero state would feed back zeros forever.
  // The period is 2^degree - 1, so 127 bits for degree 7.
  uint32_t state = mask;
  std::vector<uint8_t> bits;
  bits.reserve(mask);
  for (uint32_t i = 0; i < mask; ++i) {
    const uint32_t bit = ((state >> (degree - 1)) ^ (state >> (tap - 1))) & 1u;
    state = ((state << 1) | bit) & mask;
    bits.push_back(static_cast<uint8_t>(bit));
  }
  return bits;
}

// given_ keeps the inputs as passed while in_ is the conditioned copy that the calculations read.
// The time grid must be set before build_pulse, which must run before build.
StatEye::StatEye(const LinkInputs& in) : given_(in), in_(in) {
  in_.rate_gbps = std::max(0.001, finite_or(in_.rate_gbps, 10.0));
  in_.codes_per_ui = std::clamp(in_.codes_per_ui, 8, 1024);
  in_.rows = std::clamp(in_.rows, 2, 4096);
  in_.step_mv = finite_or(in_.step_mv, 1.0) > 0 ? in_.step_mv : 1.0;
  // A negative or non-finite strength becomes 0, which switches that effect off.
  for (double* v : {&in_.swing_mv, &in_.pre_db, &in_.post_db, &in_.loss_db, &in_.ctle_db, &in_.rj_ps,
                    &in_.dj_ps, &in_.dcd_ps, &in_.sj_pp_ps, &in_.pj_pp_ps, &in_.buj_pp_ps,
                    &in_.noise_mv, &in_.am_pp_mv, &in_.tx_rise_ui})
    *v = std::max(0.0, finite_or(*v, 0.0));
  in_.skew_ps = finite_or(in_.skew_ps, 0.0);
  in_.dfe_taps = std::clamp(in_.dfe_taps, 0, 32);
  in_.pattern.transition_density = std::clamp(finite_or(in_.pattern.transition_density, 0.5), 0.0, 1.0);
  {
    // PAM4 levels: finite and rising, mapped so that the outer ones are -1 and +1.
    auto& l = in_.pam4_levels;
    bool sound = true;
    for (int k = 0; k < 4; ++k) sound = sound && std::isfinite(l[k]) && (k == 0 || l[k] > l[k - 1]);
    // Levels that are not finite and strictly rising are replaced as a set by the defaults, which
    // keeps the span used as divisor below positive.
    if (!sound) l = LinkInputs{}.pam4_levels;
    const double lo = l[0], span = l[3] - l[0];
    for (double& v : l) v = -1.0 + 2.0 * (v - lo) / span;
  }
  // Gb/s to ps: 10 Gb/s gives a unit interval of 100 ps.
  ui_ = 1000.0 / in_.rate_gbps;
  phases_ = in_.codes_per_ui;
  // Rounds up so that a unit interval has at least 256 fine samples, and at least 2 per phase
  // code: 64 codes give 4, 200 codes give 2.
  fine_ = std::max(2, (256 + phases_ - 1) / phases_);
  dt_ = ui_ / (phases_ * fine_);
  build_pulse();
  build();
}

// Shapes one transmitted bit by the transmitter taps, channel and CTLE, finds the instant to
// sample it, and reads the cursors and DFE weights there. By linearity the level of a whole bit
// stream is a signed sum of samples of h_, which is what effective_tap supplies.
void StatEye::build_pulse() {
  const int per_ui = phases_ * fine_;
  const double fn_hz = in_.rate_gbps * 1e9 / 2.0;
  // Three quarters of the loss (in dB) from the pole, a quarter from the shelf.
  const double loss = std::pow(10.0, kPoleShare * in_.loss_db / 10.0) - 1.0;
  // Solves the loss of a one-pole filter at the Nyquist frequency for its corner. With 4 dB in
  // total the pole takes 3 dB, so 10^0.3 - 1 is about 1 and the corner falls almost on fn_hz. Zero
  // means there is no pole.
  const double fc_hz = loss > 1e-12 ? fn_hz / std::sqrt(loss) : 0.0;
  const double tau_ps = fc_hz > 0 ? 1e12 / (2.0 * kPi * fc_hz) : 0.0;
  const double shelf_gain = std::pow(10.0, -(1.0 - kPoleShare) * in_.loss_db / 20.0);
  const double shelf_hz = in_.rate_gbps * 1e9 / kShelfUi;
  const double shelf_ps = shelf_gain < 1.0 ? 1e12 / (2.0 * kPi * shelf_hz) : 0.0;
  // Time for the shelf's slow tail, which starts at 1 - shelf_gain, to decay to 1e-4. At 10 Gb/s
  // and 4 dB the tail starts near 0.109 with a time constant of 637 ps, so it takes about 44.5 UI.
  const double shelf_reach = shelf_gain < 1.0 ? shelf_ps * std::log(std::max(1.0, 1e4 * (1.0 - shelf_gain))) : 0.0;
  // The longer of the two tails decides how much response is kept, plus 4 UI of slack: the 44.5 UI
  // above become 49. The clamp bounds memory and run time, cutting off a longer tail.
  const int post = std::clamp(static_cast<int>(std::ceil(std::max(13.0 * tau_ps, shelf_reach) / ui_)) + 4, 4, kMaxPost);
  constexpr int kPreUi = 3;
  const int n = (kPreUi + post) * per_ui;
  // The floor keeps sigma positive for the divisions in rect; a rise time of 0 becomes a
  // practically vertical edge.
  const double sigma = std::max(1e-6, in_.tx_rise_ui) * ui_ / kRiseSigmas;
  // Transmitter taps.
  const double pre = in_.pre_db, postdb = in_.post_db;
  const double g = std::pow(10.0, -(pre + postdb) / 20.0);
  // The absolute tap weights sum to 1, so emphasis never exceeds the full swing; it lowers the
  // level of a run to g instead. With 6 dB of post emphasis g is 0.501, c0 is 0.751 and cpost is
  // -0.249, and a long run settles at 0.501.
  const double side = 0.5 * (1.0 - g);
  const double cpre = pre + postdb > 0 ? -side * pre / (pre + postdb) : 0.0;
  const double cpost = pre + postdb > 0 ? -side * postdb / (pre + postdb) : 0.0;
  const double c0 = 1.0 - side;
  auto rect = [&](double t) { return phi(t / sigma) - phi((t - ui_) / sigma); };
  std::vector<double> x(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    const double t = (i - kPreUi * per_ui) * dt_;  // the bit starts at t = 0
    // The pre tap acts on a copy one UI earlier and the post tap on a copy one UI later.
    x[static_cast<std::size_t>(i)] = c0 * rect(t) + cpre * rect(t + ui_) + cpost * rect(t - ui_);
  }
  // A one-pole recursive filter run in place, starting from rest. Its gain for a constant input is
  // 1, so it reshapes the pulse without changing its area, apart from what falls outside the
  // window.
  auto low_pass = [&](std::vector<double>& v, double hz) {
    const double a = std::exp(-2.0 * kPi * hz * dt_ * 1e-12);
    double y = 0.0;
    for (double& s : v) {
      y = a * y + (1.0 - a) * s;
      s = y;
    }
  };
  if (fc_hz > 0) low_pass(x, fc_hz);
  if (shelf_gain < 1.0) {
    // Mixing the signal with its low-passed copy passes slow content at gain 1 and fast content at
    // shelf_gain. The copy is needed because the filter overwrites its argument.
    std::vector<double> lp = x;
    low_pass(lp, shelf_hz);
    for (int i = 0; i < n; ++i)
      x[static_cast<std::size_t>(i)] = shelf_gain * x[static_cast<std::size_t>(i)] + (1.0 - shelf_gain) * lp[static_cast<std::size_t>(i)];
  }
  if (in_.ctle_db > 0) {
    const double gain = std::pow(10.0, in_.ctle_db / 20.0);
    // Pole over zero; the pair is scaled to unit gain far above the pole, so the boost
    // lowers the low frequencies (a run's level) rather than raising the transitions.
    const double ratio = std::sqrt(2.0 * gain * gain - 1.0);
    std::vector<double> lp = x;
    low_pass(lp, fn_hz);
    for (int i = 0; i < n; ++i)
      x[static_cast<std::size_t>(i)] += (1.0 / ratio - 1.0) * lp[static_cast<std::size_t>(i)];
  }
  // Bits count as +1 and -1 later on, so each contributes plus or minus half of the swing.
  const double half = 0.5 * in_.swing_mv;
  for (double& v : x) v *= half;
  h_ = std::move(x);
  // The sampling instant: midway between the pulse's two half-peak crossings (the middle
  // of a flat top, a little after the peak of a pulse with a long tail).
  int peak = 0;
  for (int i = 1; i < n; ++i)
    if (h_[static_cast<std::size_t>(i)] > h_[static_cast<std::size_t>(peak)]) peak = i;
  const double half_peak = 0.5 * h_[static_cast<std::size_t>(peak)];
  // The walk goes outwards from the peak and stops at the first sample below half, so separate
  // bumps further away cannot move the sampling instant.
  int rise = peak, fall = peak;
  while (rise > 0 && h_[static_cast<std::size_t>(rise - 1)] >= half_peak) --rise;
  while (fall < n - 1 && h_[static_cast<std::size_t>(fall + 1)] >= half_peak) ++fall;
  h_zero_ = (rise + fall + 1) / 2;
  // Delay relative to the middle of an undelayed bit, which starts kPreUi unit intervals into the
  // array.
  pulse_.delay_ps = (h_zero_ - kPreUi * per_ui - per_ui / 2) * dt_;
  auto at = [&](int index) {
    return index >= 0 && index < n ? h_[static_cast<std::size_t>(index)] : 0.0;
  };
  pulse_.main_mv = at(h_zero_);
  // Samples before the main cursor are the interference from later bits, samples after it that
  // from earlier bits.
  for (int k = 1; k <= kPreUi; ++k) pulse_.pre_mv.push_back(at(h_zero_ - k * per_ui));
  for (int k = 1; h_zero_ + k * per_ui < n; ++k) pulse_.post_mv.push_back(at(h_zero_ + k * per_ui));
  dfe_.clear();
  // Each DFE weight equals the post-cursor at the sampling instant, so the taps cancel those
  // cursors there exactly. Taps beyond the stored response get 0.
  for (int k = 1; k <= in_.dfe_taps; ++k) dfe_.push_back(at(h_zero_ + k * per_ui));
  double isi = 0.0;
  for (double c : pulse_.pre_mv) isi += std::fabs(c);
  // Sums the magnitudes left after the DFE, which is the worst case where every neighbouring bit
  // pushes the same way.
  for (std::size_t k = 0; k < pulse_.post_mv.size(); ++k)
    isi += std::fabs(pulse_.post_mv[k] - (k < dfe_.size() ? dfe_[k] : 0.0));
  pulse_.isi_mv = isi;
}

// Fine offset of each phase code from the sampling instant. The second half of the codes wraps to
// negative offsets: with 64 codes of 4 samples, code 31 is at 124 and code 32 at -128, before skew
// is added.
std::vector<int> StatEye::phase_offsets(int skew) const {
  const int per_ui = phases_ * fine_;
  std::vector<int> at(static_cast<std::size_t>(phases_));
  for (int i = 0; i < phases_; ++i) {
    int f = i * fine_;
    if (2 * f >= per_ui) f -= per_ui;
    at[static_cast<std::size_t>(i)] = f + skew;
  }
  return at;
}

// Contribution at offset q of the bit sent j unit intervals after the sampled one, with j < 0 for
// earlier bits. The DFE correction is constant over q while the pulse is not, so the cancellation
// is exact at q = 0 and leaves a residue away from it.
double StatEye::effective_tap(int q, int j) const {
  const int idx = h_zero_ + q - j * phases_ * fine_;
  double v = idx >= 0 && idx < static_cast<int>(h_.size()) ? h_[static_cast<std::size_t>(idx)] : 0.0;
  if (j < 0 && -j <= static_cast<int>(dfe_.size())) v -= dfe_[static_cast<std::size_t>(-j - 1)];
  return v;
}

// Works in two stages. First it finds, for each fine offset q, the distribution of levels for a
// sent 1 and a sent 0; then for each phase code it averages these over jitter, adds amplitude
// modulation, and sums the noisy tails on the wrong side of each threshold row.
void StatEye::build() {
  if (in_.pam4) {
    build_pam4();
    return;
  }
  const int per_ui = phases_ * fine_;
  const int n = static_cast<int>(h_.size());
  const int rows = in_.rows;
  table_.assign(static_cast<std::size_t>(phases_) * static_cast<std::size_t>(rows), 0.0f);
  const Kernel jit = jitter_kernel(in_, dt_);
  const int skew = static_cast<int>(std::lround(in_.skew_ps / dt_));
  const std::vector<int> phase_at = phase_offsets(skew);
  // The range covers every phase offset minus every jitter offset, so the lookups by q - qmin
  // below stay inside lv without a check.
  const int qmin = -per_ui / 2 + skew - jit.hi() - 1, qmax = per_ui / 2 + skew - jit.lo + 1;
  // A quarter of a threshold step, which puts row thresholds on whole bins, 4 apart.
  const double bin = 0.25 * in_.step_mv;
  auto tap = [this](int q, int j) { return effective_tap(q, j); };
  const int jmin = -(n / per_ui) - 1 - static_cast<int>(dfe_.size()), jmax = n / per_ui + 2;
  const auto& bits = in_.pattern.bits;
  const bool enumerated = !bits.empty();
  const double rho = in_.pattern.transition_density;
  // Level distributions of the bit sent as 1 (index 1) and as 0 (index 0) at each q.
  const int nq = qmax - qmin + 1;
  std::vector<Levels> lv[2];
  lv[0].assign(static_cast<std::size_t>(nq), {});
  lv[1].assign(static_cast<std::size_t>(nq), {});
  std::vector<std::pair<int, double>> taps;
  std::vector<std::pair<int, double>> points;
  Levels far;
  for (int q = qmin; q <= qmax; ++q) {
    taps.clear();
    for (int j = jmin; j <= jmax; ++j) {
      const double v = tap(q, j);
      if (v != 0.0) taps.emplace_back(j, v);
    }
    // A known pattern is walked once per period: each position is equally likely and its
    // neighbours are the pattern's real bits, so correlations between bits are kept.
    if (enumerated) {
      const int period = static_cast<int>(bits.size());
      const double w = 1.0 / period;
      points.clear();
      double ymin[2] = {1e300, 1e300}, ymax[2] = {-1e300, -1e300};
      for (int p = 0; p < period; ++p) {
        double y = 0.0;
        for (const auto& [j, v] : taps) {
          // The remainder of a negative number is negative in C++, hence the second wrap: position
          // 0 with j = -3 in a 127-bit pattern reads bit 124.
          const int b = ((p + j) % period + period) % period;
          y += bits[static_cast<std::size_t>(b)] ? v : -v;
        }
        const int b = bits[static_cast<std::size_t>(p)] ? 1 : 0;
        points.emplace_back(b, y / bin);
        ymin[b] = std::min(ymin[b], y / bin);
        ymax[b] = std::max(ymax[b], y / bin);
      }
      // Allocates the full range once, so the many add calls do not reallocate. A bit value absent
      // from the pattern fails the test and keeps an empty distribution.
      for (int b = 0; b < 2; ++b)
        if (ymin[b] <= ymax[b])
          lv[b][static_cast<std::size_t>(q - qmin)].grow(static_cast<int>(std::floor(ymin[b])),
                                                         static_cast<int>(std::floor(ymax[b])) + 1);
      for (const auto& [b, y] : points) lv[b][static_cast<std::size_t>(q - qmin)].add(y, w);
      continue;
    }
    // Random data: far bits as independent +-1, near bits as a Markov chain. The far
    // bits' distribution changes slowly with q: it is recomputed every kFarEvery samples.
    double near_tap[kNearPost + kNearPre + 1] = {};
    for (const auto& [j, v] : taps)
      if (j >= -kNearPost && j <= kNearPre) near_tap[j + kNearPost] = v;
    const bool refresh = q == qmin || (q - qmin) % kFarEvery == 0;
    if (refresh) {
      far.lo = 0;
      far.w = {1.0};
    }
    // Each far bit doubles the possibilities: the distribution is shifted up and down by the tap
    // with weight 0.5 each. The transition density has no influence here, only on the near bits.
    for (const auto& [j, v] : taps) {
      if (!refresh || (j >= -kNearPost && j <= kNearPre)) continue;
      const double s = v / bin;
      Levels next;
      const int flo = far.lo, fhi = far.lo + static_cast<int>(far.w.size()) - 1;
      next.grow(static_cast<int>(std::floor(flo - std::fabs(s))), static_cast<int>(std::floor(fhi + std::fabs(s))) + 1);
      for (std::size_t i = 0; i < far.w.size(); ++i) {
        if (far.w[i] == 0.0) continue;
        const double c = far.lo + static_cast<double>(i);
        next.add(c + s, 0.5 * far.w[i]);
        next.add(c - s, 0.5 * far.w[i]);
      }
      far = std::move(next);
    }
    constexpr int kNear = kNearPost + kNearPre + 1;
    // Largest shift the near bits can cause. Growing by it, plus margin for rounding, guarantees
    // that the raw pointer writes below stay within the array.
    double near_abs = 0.0;
    for (double v : near_tap) near_abs += std::fabs(v);
    const int flo = far.lo, fhi = far.lo + static_cast<int>(far.w.size()) - 1;
    for (int b = 0; b < 2; ++b)
      lv[b][static_cast<std::size_t>(q - qmin)].grow(static_cast<int>(std::floor(flo - near_abs / bin)) - 1,
                                                     static_cast<int>(std::floor(fhi + near_abs / bin)) + 2);
    // Each ctx is one combination of near bits, oldest in bit 0, with bit k belonging to tap j = k
    // - kNearPost. The first bit weighs 0.5, and each later one multiplies by rho if it differs
    // from its predecessor or by 1 - rho if it repeats.
    for (int ctx = 0; ctx < (1 << kNear); ++ctx) {
      double w = 0.5, y = 0.0;
      for (int k = 0; k < kNear; ++k) {
        const int b = (ctx >> k) & 1;
        y += b ? near_tap[k] : -near_tap[k];
        if (k > 0) w *= ((ctx >> (k - 1)) & 1) != b ? rho : 1.0 - rho;
      }
      // At a density of 0 or 1 many contexts are impossible and can be skipped.
      if (w == 0.0) continue;
      // Bit kNearPost of the context is the sampled bit itself and selects which distribution
      // receives the weight.
      Levels& dst = lv[(ctx >> kNearPost) & 1][static_cast<std::size_t>(q - qmin)];
      // The context's level rounded to a bin (an eighth of an offset code at most).
      const int shift = static_cast<int>(std::lround(y / bin));
      double* out = dst.w.data() + (far.lo + shift - dst.lo);
      const double* in = far.w.data();
      const std::size_t m = far.w.size();
      for (std::size_t i = 0; i < m; ++i) out[i] += w * in[i];
    }
  }
  // Amplitude modulation: each rail moves by a sinusoid of half the modulation's p-p.
  const std::vector<double> am = in_.am_pp_mv > 0 ? sinusoid(0.5 * in_.am_pp_mv, 1.0 / bin) : std::vector<double>{};
  // Noise is not convolved into the distributions; it enters as a weight per distance from the
  // threshold when the rows are evaluated.
  const double sigma = in_.noise_mv / bin;  // in bins
  const int reach = sigma > 0 ? static_cast<int>(std::ceil(kTailSigmas * sigma)) + 1 : 0;
  std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
  // Probability that noise carries a level across a threshold d bins away. Without noise this is a
  // step, and a level exactly on the threshold counts half.
  for (int d = -reach; d <= reach; ++d)
    kernel[static_cast<std::size_t>(d + reach)] = sigma > 0 ? phi(d / sigma) : (d > 0 ? 1.0 : d == 0 ? 0.5 : 0.0);
  for (int i = 0; i < phases_; ++i) {
    double sum[2] = {0, 0};
    Levels acc[2];
    for (int b = 0; b < 2; ++b) {
      // Find the occupied range first, then accumulate densely.
      int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
      for (std::size_t m = 0; m < jit.w.size(); ++m) {
        // Negligible jitter weights are skipped here and in the accumulation below. The two tests
        // must agree, since this pass sizes the array that the other one writes to.
        if (jit.w[m] < 1e-30) continue;
        // A jitter offset is subtracted from the phase, so a later edge is seen as an earlier
        // sample of the pulse.
        const int q = phase_at[static_cast<std::size_t>(i)] - (jit.lo + static_cast<int>(m));
        const Levels& l = lv[b][static_cast<std::size_t>(q - qmin)];
        if (l.w.empty()) continue;
        lo = std::min(lo, l.lo);
        hi = std::max(hi, l.lo + static_cast<int>(l.w.size()) - 1);
      }
      if (lo > hi) continue;
      Levels& a = acc[b];
      a.lo = lo;
      a.w.assign(static_cast<std::size_t>(hi - lo + 1), 0.0);
      for (std::size_t m = 0; m < jit.w.size(); ++m) {
        const double jw = jit.w[m];
        if (jw < 1e-30) continue;
        const int q = phase_at[static_cast<std::size_t>(i)] - (jit.lo + static_cast<int>(m));
        const Levels& l = lv[b][static_cast<std::size_t>(q - qmin)];
        double* dst = a.w.data() + (l.lo - lo);
        for (std::size_t k = 0; k < l.w.size(); ++k) dst[k] += jw * l.w[k];
      }
      if (!am.empty()) {
        Levels m;
        const double amax = 0.5 * in_.am_pp_mv / bin + 2.0;
        m.grow(a.lo - static_cast<int>(amax) - 1, a.lo + static_cast<int>(a.w.size()) + static_cast<int>(amax) + 1);
        for (std::size_t k = 0; k < a.w.size(); ++k)
          if (a.w[k] != 0.0)
            for (double s : am) m.add(a.lo + static_cast<double>(k) + s, a.w[k] / static_cast<double>(am.size()));
        a = std::move(m);
      }
      for (double w : a.w) sum[b] += w;
    }
    // Prefix sums for the parts of each distribution beyond the noise's reach.
    std::vector<double> prefix[2];
    // Running sums give the weight below any bin in one lookup, so each row costs only the width
    // of the noise window.
    for (int b = 0; b < 2; ++b) {
      prefix[b].assign(acc[b].w.size() + 1, 0.0);
      for (std::size_t k = 0; k < acc[b].w.size(); ++k) prefix[b][k + 1] = prefix[b][k] + acc[b].w[k];
    }
    auto below = [&](int b, int upto) {  // weight of bins < upto
      const Levels& a = acc[b];
      const int k = std::clamp(upto - a.lo, 0, static_cast<int>(a.w.size()));
      return prefix[b][static_cast<std::size_t>(k)];
    };
    for (int r = 0; r < rows; ++r) {
      // Row rows / 2 is the zero threshold. With 256 rows, row 130 lies at bin 8, two steps above
      // it.
      const int v = 4 * (r - rows / 2);  // the threshold's bin
      // Bit 1 errs below the threshold: sum of w Phi((v - y) / sigma).
      double e1 = below(1, v - reach);
      const Levels& a1 = acc[1];
      const bool near1 = !a1.w.empty() && v + reach >= a1.lo && v - reach <= a1.lo + static_cast<int>(a1.w.size()) - 1;
      for (int d = -reach; near1 && d <= reach; ++d) {
        const int k = v - d - a1.lo;  // y = v - d
        if (k >= 0 && k < static_cast<int>(a1.w.size())) e1 += a1.w[static_cast<std::size_t>(k)] * kernel[static_cast<std::size_t>(d + reach)];
      }
      // Bit 0 errs above it: sum of w Phi((y - v) / sigma).
      double e0 = sum[0] - below(0, v + reach + 1);
      const Levels& a0 = acc[0];
      const bool near0 = !a0.w.empty() && v + reach >= a0.lo && v - reach <= a0.lo + static_cast<int>(a0.w.size()) - 1;
      for (int d = -reach; near0 && d <= reach; ++d) {
        const int k = v + d - a0.lo;  // y = v + d
        if (k >= 0 && k < static_cast<int>(a0.w.size())) e0 += a0.w[static_cast<std::size_t>(k)] * kernel[static_cast<std::size_t>(d + reach)];
      }
      // The two distributions already carry the shares of ones and zeros and together sum to 1, so
      // the errors add without a factor 0.5. The clamp removes rounding excess.
      table_[static_cast<std::size_t>(i) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(r)] =
          static_cast<float>(std::clamp(e1 + e0, 0.0, 1.0));
    }
  }
}

// PAM4: the symbols are independent, so the level sampled for symbol s at fine offset q is
// main(q) L_s plus an ISI term whose distribution D_q (every other tap with its four
// equiprobable levels) does not depend on s. The far taps' part changes slowly with q and
// is recomputed every kFarEvery samples, as for random NRZ data.
void StatEye::build_pam4() {
  const int per_ui = phases_ * fine_;
  const int n = static_cast<int>(h_.size());
  const int rows = in_.rows;
  const auto& L = in_.pam4_levels;
  table_.assign(static_cast<std::size_t>(phases_) * static_cast<std::size_t>(rows), 0.0f);
  const Kernel jit = jitter_kernel(in_, dt_);
  const int skew = static_cast<int>(std::lround(in_.skew_ps / dt_));
  const std::vector<int> phase_at = phase_offsets(skew);
  const int qmin = -per_ui / 2 + skew - jit.hi() - 1, qmax = per_ui / 2 + skew - jit.lo + 1;
  const double bin = 0.25 * in_.step_mv;
  auto tap = [this](int q, int j) { return effective_tap(q, j); };
  const int jmin = -(n / per_ui) - 1 - static_cast<int>(dfe_.size()), jmax = n / per_ui + 2;
  // The distribution convolved with one tap's four levels (s in bins): each level moves
  // every bin by the same offset, split between the two neighbouring bins.
  auto with_tap = [&](const Levels& d, double s) {
    Levels next;
    const double reach = std::fabs(s);
    // Sized for the largest shift before the pointer is taken; levels lie within -1..+1, so
    // fabs(s) bounds it.
    next.grow(static_cast<int>(std::floor(d.lo - reach)) - 1,
              static_cast<int>(std::floor(d.lo + static_cast<double>(d.w.size()) + reach)) + 1);
    const std::size_t m = d.w.size();
    for (double l : L) {
      const double off = s * l;
      const int b = static_cast<int>(std::floor(off));
      // The factor 0.25 is the probability of each symbol level, shared between the two bins by
      // the fraction.
      const double f = off - b, w0 = 0.25 * (1.0 - f), w1 = 0.25 * f;
      double* out = next.w.data() + (d.lo + b - next.lo);
      const double* in = d.w.data();
      for (std::size_t i = 0; i < m; ++i) {
        out[i] += w0 * in[i];
        out[i + 1] += w1 * in[i];
      }
    }
    return next;
  };
  const int nq = qmax - qmin + 1;
  std::vector<Levels> isi(static_cast<std::size_t>(nq));
  std::vector<double> main(static_cast<std::size_t>(nq));
  Levels far;
  for (int q = qmin; q <= qmax; ++q) {
    const bool refresh = q == qmin || (q - qmin) % kFarEvery == 0;
    if (refresh) {
      far.lo = 0;
      far.w = {1.0};
      for (int j = jmin; j <= jmax; ++j) {
        // The main tap is left out because it depends on the symbol being sampled, and the near
        // taps because they are folded in afresh for each q.
        if (j == 0 || (j >= -kNearPost && j <= kNearPre)) continue;
        const double v = tap(q, j);
        if (v != 0.0) far = with_tap(far, v / bin);
      }
    }
    // Works on a copy so that far can be reused unchanged for the following offsets until the next
    // refresh.
    Levels d = far;
    for (int j = -kNearPost; j <= kNearPre; ++j) {
      if (j == 0) continue;
      const double v = tap(q, j);
      if (v != 0.0) d = with_tap(d, v / bin);
    }
    isi[static_cast<std::size_t>(q - qmin)] = std::move(d);
    main[static_cast<std::size_t>(q - qmin)] = tap(q, 0) / bin;
  }
  // The nominal level of each symbol (the main cursor at the sampling instant), in bins:
  // a threshold below nominal level 1 is judged by the lower slicer, one from level 1 to
  // level 2 by the middle one, one above level 2 by the upper one.
  const double nominal1 = pulse_.main_mv * L[1] / bin, nominal2 = pulse_.main_mv * L[2] / bin;
  const double sigma = in_.noise_mv / bin;
  const int reach = sigma > 0 ? static_cast<int>(std::ceil(kTailSigmas * sigma)) + 1 : 0;
  std::vector<double> kernel(static_cast<std::size_t>(2 * reach + 1));
  for (int d = -reach; d <= reach; ++d)
    kernel[static_cast<std::size_t>(d + reach)] = sigma > 0 ? phi(d / sigma) : (d > 0 ? 1.0 : d == 0 ? 0.5 : 0.0);
  const int centre = centre_phase_index();
  Levels at_centre[4];
  std::vector<double> group[2];   // symbols at or below the slicer, and above it
  std::vector<double> prefix[2];
  for (int i = 0; i < phases_; ++i) {
    // Every symbol's distribution in one frame of bins lo .. lo + size - 1.
    int lo = std::numeric_limits<int>::max(), hi = std::numeric_limits<int>::min();
    for (std::size_t m = 0; m < jit.w.size(); ++m) {
      if (jit.w[m] < 1e-30) continue;
      const int q = phase_at[static_cast<std::size_t>(i)] - (jit.lo + static_cast<int>(m));
      const Levels& l = isi[static_cast<std::size_t>(q - qmin)];
      const double y = main[static_cast<std::size_t>(q - qmin)];
      // Levels lie within -1..+1, so the magnitude of the main cursor bounds the shift of all four
      // symbols.
      const int reach_main = static_cast<int>(std::ceil(std::fabs(y))) + 1;
      lo = std::min(lo, l.lo - reach_main);
      hi = std::max(hi, l.lo + static_cast<int>(l.w.size()) + reach_main);
    }
    if (lo > hi) continue;
    const double am_reach = in_.am_pp_mv > 0 ? 0.25 * in_.am_pp_mv / bin + 2.0 : 0.0;
    // Widens the frame for the modulation as well. All four symbols share one frame, which lets
    // the grouping below add their arrays index by index.
    lo -= static_cast<int>(am_reach) + 1;
    hi += static_cast<int>(am_reach) + 1;
    const std::size_t size = static_cast<std::size_t>(hi - lo + 1);
    Levels acc[4];
    for (int s = 0; s < 4; ++s) {
      Levels& a = acc[s];
      a.lo = lo;
      a.w.assign(size, 0.0);
      for (std::size_t m = 0; m < jit.w.size(); ++m) {
        const double jw = jit.w[m];
        if (jw < 1e-30) continue;
        const int q = phase_at[static_cast<std::size_t>(i)] - (jit.lo + static_cast<int>(m));
        const Levels& l = isi[static_cast<std::size_t>(q - qmin)];
        // The main cursor's level, split between the two neighbouring bins.
        const double y = main[static_cast<std::size_t>(q - qmin)] * L[s];
        const int shift = static_cast<int>(std::floor(y));
        // Each symbol carries a quarter of the probability, so the four distributions together sum
        // to 1.
        const double frac = y - shift, w0 = 0.25 * jw * (1.0 - frac), w1 = 0.25 * jw * frac;
        double* dst = a.w.data() + (l.lo + shift - lo);
        const double* src = l.w.data();
        const std::size_t n_l = l.w.size();
        for (std::size_t k = 0; k < n_l; ++k) {
          dst[k] += w0 * src[k];
          dst[k + 1] += w1 * src[k];
        }
      }
      // A level at zero is not moved by amplitude modulation, so it is skipped.
      if (in_.am_pp_mv > 0 && std::fabs(L[s]) > 0) {
        // Amplitude modulation scales every level: symbol s moves by |L_s| of a rail's shift.
        const std::vector<double> am = sinusoid(0.5 * in_.am_pp_mv * std::fabs(L[s]), 1.0 / bin);
        std::vector<double> moved(size, 0.0);
        for (double sh : am) {
          const int b = static_cast<int>(std::floor(sh));
          const double f = sh - b, w0 = (1.0 - f) / static_cast<double>(am.size()), w1 = f / static_cast<double>(am.size());
          for (std::size_t k = 0; k + 1 < size; ++k) {
            const long t = static_cast<long>(k) + b;
            // Stays inside the frame; the margin added to lo and hi is there to hold the shifted
            // weight.
            if (t >= 0 && t + 1 < static_cast<long>(size)) {
              moved[static_cast<std::size_t>(t)] += w0 * a.w[k];
              moved[static_cast<std::size_t>(t + 1)] += w1 * a.w[k];
            }
          }
        }
        a.w = std::move(moved);
      }
    }
    // Tail masses of a group, noise included (v in bins): below v and above v.
    auto below = [&](int g, int upto) {  // weight of bins < upto
      const int k = std::clamp(upto - lo, 0, static_cast<int>(size));
      return prefix[g][static_cast<std::size_t>(k)];
    };
    auto lower = [&](int v) {  // group 1 (above the slicer) sampled below v
      double e = below(1, v - reach);
      // Clips the noise window to the frame so that v - d - lo is always a valid index; upper does
      // the same for v + d - lo.
      const int d0 = std::max(-reach, v - hi), d1 = std::min(reach, v - lo);
      const double* w = group[1].data();
      for (int d = d0; d <= d1; ++d) e += w[v - d - lo] * kernel[static_cast<std::size_t>(d + reach)];
      return e;
    };
    auto upper = [&](int v) {  // group 0 (at or below the slicer) sampled above v
      double e = prefix[0][size] - below(0, v + reach + 1);
      const int d0 = std::max(-reach, lo - v), d1 = std::min(reach, hi - v);
      const double* w = group[0].data();
      for (int d = d0; d <= d1; ++d) e += w[v + d - lo] * kernel[static_cast<std::size_t>(d + reach)];
      return e;
    };
    // The groups and their running sums are rebuilt only when the slicer changes. Thresholds rise
    // with r, so that happens at most three times per phase, and -1 forces the first build.
    int slicer = -1;
    for (int r = 0; r < rows; ++r) {
      const int v = 4 * (r - rows / 2);
      const int now = v < nominal1 ? 0 : v < nominal2 ? 1 : 2;
      if (now != slicer) {
        slicer = now;
        for (int g = 0; g < 2; ++g) {
          group[g].assign(size, 0.0);
          // Group 0 takes symbols 0..slicer and group 1 the remaining ones; for the middle slicer
          // that is 0, 1 against 2, 3.
          for (int s = g == 0 ? 0 : slicer + 1; s < (g == 0 ? slicer + 1 : 4); ++s)
            for (std::size_t k = 0; k < size; ++k) group[g][k] += acc[s].w[k];
          prefix[g].assign(size + 1, 0.0);
          for (std::size_t k = 0; k < size; ++k) prefix[g][k + 1] = prefix[g][k] + group[g][k];
        }
      }
      table_[static_cast<std::size_t>(i) * static_cast<std::size_t>(rows) + static_cast<std::size_t>(r)] =
          static_cast<float>(std::clamp(upper(v) + lower(v), 0.0, 1.0));
    }
    // Keeps the distributions of the sampling phase for the summary. Moving them out is possible
    // because the rows of this phase are finished.
    if (i == centre)
      for (int s = 0; s < 4; ++s) at_centre[s] = std::move(acc[s]);
  }

  // The summary at the sampling phase.
  Pam4Summary& p = pam4_;
  // Equally spaced levels lie at -3, -1, 1 and 3 of this unit, so the distance between neighbours
  // is 2 units.
  p.unit_mv = pulse_.main_mv / 3.0;
  double spread = 0.0;
  for (int s = 0; s < 4; ++s) {
    const Levels& a = at_centre[s];
    double w = 0, m1 = 0, m2 = 0;
    for (std::size_t k = 0; k < a.w.size(); ++k) {
      const double y = (a.lo + static_cast<double>(k)) * bin;
      w += a.w[k], m1 += a.w[k] * y, m2 += a.w[k] * y * y;
    }
    const double mean = w > 0 ? m1 / w : 0.0, var = w > 0 ? std::max(0.0, m2 / w - mean * mean) : 0.0;
    p.mean_mv[s] = mean;
    // The stored distributions contain interference, jitter and modulation but no noise, so the
    // noise variance is added here.
    p.rms_mv[s] = std::sqrt(var + in_.noise_mv * in_.noise_mv);
    spread += 0.25 * p.rms_mv[s] * p.rms_mv[s];
  }
  // Half the average distance between adjacent levels, that is, the distance from a level to its
  // decision threshold; the SNR compares it with the rms spread averaged over the four symbols.
  const double half_spacing = (p.mean_mv[3] - p.mean_mv[0]) / 6.0;
  p.snr_db = spread > 0 ? 20.0 * std::log10(std::max(1e-300, half_spacing) / std::sqrt(spread))
                        : std::numeric_limits<double>::infinity();
  {
    const double mid = 0.5 * (p.mean_mv[0] + p.mean_mv[3]);
    const double es1 = p.mean_mv[3] > mid ? (p.mean_mv[2] - mid) / (p.mean_mv[3] - mid) : 0.0;
    const double es2 = mid > p.mean_mv[0] ? (mid - p.mean_mv[1]) / (mid - p.mean_mv[0]) : 0.0;
    // Equal spacing makes es1 and es2 1/3 and the result 1; moving an inner level either way
    // lowers it. Levels 0, 1.2, 2.2, 3 give es1 = 0.467 and es2 = 0.2, so the result is 0.6.
    p.rlm = std::min({3 * es1, 3 * es2, 2 - 3 * es1, 2 - 3 * es2});
  }
  // The sampled levels with the noise, on the bin grid: mass[b] in [b - 1/2, b + 1/2).
  int tlo = std::numeric_limits<int>::max(), thi = std::numeric_limits<int>::min();
  for (const Levels& a : at_centre)
    if (!a.w.empty()) tlo = std::min(tlo, a.lo - reach), thi = std::max(thi, a.lo + static_cast<int>(a.w.size()) - 1 + reach);
  std::vector<double> cdf;  // cdf[k] = P(Y < tlo + k - 1/2), k = 0 .. size
  if (tlo <= thi) {
    std::vector<double> mass(static_cast<std::size_t>(thi - tlo + 1), 0.0);
    std::vector<double> spread_k(static_cast<std::size_t>(2 * reach + 1));
    // Here each bin needs the noise's own mass in that bin, unlike the cumulative kernel used for
    // the error ratios.
    for (int d = -reach; d <= reach; ++d)
      spread_k[static_cast<std::size_t>(d + reach)] = sigma > 0 ? phi((d + 0.5) / sigma) - phi((d - 0.5) / sigma) : (d == 0 ? 1.0 : 0.0);
    for (const Levels& a : at_centre)
      for (std::size_t k = 0; k < a.w.size(); ++k) {
        if (a.w[k] == 0.0) continue;
        const int y = a.lo + static_cast<int>(k);
        for (int d = -reach; d <= reach; ++d) mass[static_cast<std::size_t>(y + d - tlo)] += a.w[k] * spread_k[static_cast<std::size_t>(d + reach)];
      }
    cdf.assign(mass.size() + 1, 0.0);
    for (std::size_t k = 0; k < mass.size(); ++k) cdf[k + 1] = cdf[k] + mass[k];
  }
  // P(Y < x), x in mV, linear within a bin.
  auto below_mv = [&](double x) {
    // Clamps outside the covered range: 0 below it and the full mass above it, so the differences
    // taken further down become 0 there.
    if (cdf.empty()) return 0.0;
    const double u = x / bin - (tlo - 0.5);
    if (u <= 0) return 0.0;
    if (u >= static_cast<double>(cdf.size() - 1)) return cdf.back();
    const auto k = static_cast<std::size_t>(std::floor(u));
    return cdf[k] + (u - static_cast<double>(k)) * (cdf[k + 1] - cdf[k]);
  };
  const double unit = p.unit_mv;
  histogram_.assign(kPam4HistogramBins, 0.0);
  if (unit > 0) {
    for (int k = 0; k < kPam4HistogramBins; ++k) {
      // Bins are 1/16 unit wide, and bin 80 is centred on zero.
      const double c = k / 16.0 - 5.0;
      histogram_[static_cast<std::size_t>(k)] =
          kPam4HistogramSamples * (below_mv((c + 1.0 / 32) * unit) - below_mv((c - 1.0 / 32) * unit));
    }
    // The histogram's eyes: expected count of a bin centred on u (units) below one.
    auto count_at = [&](double u) {
      return kPam4HistogramSamples * (below_mv((u + 1.0 / 32) * unit) - below_mv((u - 1.0 / 32) * unit));
    };
    for (int e = 0; e < 3; ++e) {
      const double a = p.mean_mv[e] / unit, b = p.mean_mv[e + 1] / unit;
      // The emptiest point between the two means, on a grid of 1/128 unit.
      double best = a, least = std::numeric_limits<double>::infinity();
      for (double u = a; u <= b; u += 1.0 / 128) {
        const double c = count_at(u);
        if (c < least) least = c, best = u;
      }
      // If even the emptiest point expects a count of 1 or more, the eye is closed in the
      // histogram: only its centre is recorded and gap_units is not written.
      if (!(least < 1.0)) {
        p.gap_centre_units[e] = best;
        continue;
      }
      // Steps outwards by 1/64 unit until a bin expects at least one count, at most about 8 units
      // away, then bisects between the last empty and the first filled point.
      auto edge = [&](double dir) {
        double inside = best, outside = best;
        while (count_at(outside) < 1.0 && std::fabs(outside - best) < 8.0) inside = outside, outside += dir / 64;
        for (int it = 0; it < 30; ++it) {
          const double mid = 0.5 * (inside + outside);
          (count_at(mid) < 1.0 ? inside : outside) = mid;
        }
        return 0.5 * (inside + outside);
      };
      const double top = edge(1.0), bottom = edge(-1.0);
      p.gap_units[e] = top - bottom;
      p.gap_centre_units[e] = 0.5 * (top + bottom);
    }
  }
  // The slicer eyes at the sampling phase: centred on the rows of least error between two
  // nominal levels.
  for (int e = 0; e < 3; ++e) {
    const double a_mv = pulse_.main_mv * L[e], b_mv = pulse_.main_mv * L[e + 1];
    const int r_lo = std::clamp(static_cast<int>(std::ceil(a_mv / in_.step_mv)) + rows / 2, 0, rows - 1);
    const int r_hi = std::clamp(static_cast<int>(std::floor(b_mv / in_.step_mv)) + rows / 2, 0, rows - 1);
    // Low error ratios often form a plateau of equal values. first and last span it so that its
    // middle is used: rows 100..104 give row 102.
    int first = r_lo, last = r_lo;
    double least = 2.0;
    for (int r = r_lo; r <= r_hi; ++r) {
      const double v = ratio(centre, r);
      if (v < least) least = v, first = last = r;
      else if (v == least && last == r - 1) last = r;
    }
    const int row = (first + last) / 2;
    pam4_rows_[e] = row;
    // Keeps the half step that the integer row loses: a plateau of rows 100..103 uses row 101 but
    // reports the centre at 101.5.
    p.centre_mv[e] = (0.5 * (first + last) - rows / 2) * in_.step_mv;
    for (int k = 0; k < 3; ++k) {
      p.height_mv[e][k] = opening(false, kPredictionBers[k], centre, row) * in_.step_mv;
      p.width_ps[e][k] = opening(true, kPredictionBers[k], centre, row) * ui_ / phases_;
    }
  }
}

// Phase code nearest to the skew, wrapped into 0..phases_ - 1: a skew of -2 codes with 64 phases
// gives 62.
int StatEye::centre_phase_index() const {
  return ((static_cast<int>(std::lround(in_.skew_ps / (ui_ / phases_))) % phases_) + phases_) % phases_;
}

// Distance, in phase codes or rows, over which the error ratio stays below ber around a starting
// point, summed over both directions. It is 0 when the receiver is not locked or the starting
// point itself fails.
double StatEye::opening(bool horizontal, double ber, int phase, int row) const {
  if (!in_.locked) return 0.0;
  auto at = [&](int d) { return horizontal ? ratio(phase + d, row) : ratio(phase, row + d); };
  if (at(0) >= ber) return 0.0;
  const double lb = std::log(ber);
  auto edge = [&](int dir) {
    // Horizontally the walk ends after half a unit interval, since beyond that it would enter the
    // neighbouring eye; vertically it ends at the table's border.
    const int limit = horizontal ? phases_ / 2 : (dir > 0 ? in_.rows - 1 - row : row);
    int d = 0;
    while (d < limit && at(dir * (d + 1)) < ber) ++d;
    if (d >= limit) return static_cast<double>(limit);
    // Interpolates on the logarithm because the ratio changes by decades between points: 1e-14
    // inside and 1e-10 outside put 1e-12 halfway, at d + 0.5. The floor of 1e-300 keeps the log of
    // a zero entry finite.
    const double a = std::log(std::max(1e-300, at(dir * d))), b = std::log(std::max(1e-300, at(dir * (d + 1))));
    const double f = b > a ? std::clamp((lb - a) / (b - a), 0.0, 1.0) : 0.5;
    return d + f;
  };
  return edge(1) + edge(-1);
}

// Distance of a phase code from the centre code, wrapped to a table index: code 10 with centre 20
// and 64 phases gives 54.
int StatEye::phase_index(int phase_code, int centre_code) const {
  return ((phase_code - centre_code) % phases_ + phases_) % phases_;
}

// An unlocked receiver guesses, hence 0.5. The phase wraps because the eye repeats every unit
// interval, while a row outside the table takes the value of the nearest edge row.
double StatEye::ratio(int phase_index, int row) const {
  if (!in_.locked) return 0.5;
  const int i = ((phase_index % phases_) + phases_) % phases_;
  const int r = std::clamp(row, 0, in_.rows - 1);
  return table_[static_cast<std::size_t>(i) * static_cast<std::size_t>(in_.rows) + static_cast<std::size_t>(r)];
}

// For two-level signals the cut runs through the zero threshold at the skewed centre phase, and
// the edges are found as in opening.
double StatEye::centre_ratio_edge(bool horizontal, double ber) const {
  if (!in_.locked) return 0.0;
  // PAM4: the middle eye, through its own centre row.
  if (in_.pam4) return opening(horizontal, ber, centre_phase_index(), pam4_rows_[1]);
  const int centre_phase = ((static_cast<int>(std::lround(in_.skew_ps / (ui_ / phases_))) % phases_) + phases_) % phases_;
  const int centre_row = in_.rows / 2;
  // The vertical limit is the same both ways and stays inside the table: 256 rows allow 127 steps
  // from row 128, reaching rows 1 and 255.
  const int limit = horizontal ? phases_ / 2 : in_.rows / 2 - 1;
  auto at = [&](int d) {
    return horizontal ? ratio(centre_phase + d, centre_row) : ratio(centre_phase, centre_row + d);
  };
  if (at(0) >= ber) return 0.0;
  const double lb = std::log(ber);
  auto edge = [&](int dir) {
    int d = 0;
    while (d < limit && at(dir * (d + 1)) < ber) ++d;
    if (d >= limit) return static_cast<double>(limit);
    const double a = std::log(std::max(1e-300, at(dir * d))), b = std::log(std::max(1e-300, at(dir * (d + 1))));
    const double f = b > a ? std::clamp((lb - a) / (b - a), 0.0, 1.0) : 0.5;
    return d + f;
  };
  return edge(1) + edge(-1);
}

double StatEye::width_ps_at(double ber) const { return centre_ratio_edge(true, ber) * ui_ / phases_; }

double StatEye::height_mv_at(double ber) const { return centre_ratio_edge(false, ber) * in_.step_mv; }

// Reads widths and heights at the prediction ratios, then fits the dual-Dirac model, in which
// width = UI - DJ - 2 Q RJ. A straight line through width against Q therefore yields RJ from its
// slope and DJ from its intercept.
LinkPrediction predict(const StatEye& eye) {
  LinkPrediction p;
  p.pulse = eye.pulse();
  p.pam4 = eye.inputs().pam4;
  if (p.pam4) p.pam4_eyes = eye.pam4();
  p.ui_ps = eye.unit_interval_ps();
  for (int k = 0; k < 3; ++k) {
    p.width_ps[k] = eye.width_ps_at(kPredictionBers[k]);
    p.height_mv[k] = eye.height_mv_at(kPredictionBers[k]);
  }
  double sq = 0, sw = 0, sqq = 0, sqw = 0;
  int n = 0;
  for (int k = 4; k <= 10; ++k) {
    const double ber = std::pow(10.0, -k);
    const double w = eye.width_ps_at(ber);
    // One closed width makes the fit meaningless, so the function returns before the jitter fields
    // and jitter_valid are set; pulse, widths and heights are already filled in.
    if (!(w > 0)) return p;
    const double q = q_inverse(ber);
    sq += q, sw += w, sqq += q * q, sqw += q * w;
    ++n;
  }
  // Ordinary least squares over the seven ratios 1e-4 to 1e-10. Their Q values all differ, so the
  // denominator is not zero.
  const double slope = (n * sqw - sq * sw) / (n * sqq - sq * sq);
  const double intercept = (sw - slope * sq) / n;
  // With a UI of 100 ps, DJ 4 and RJ 0.5 the line is 96 - Q: the slope -1 returns RJ 0.5, and the
  // intercept 96 returns DJ 4.
  p.rj_ps = -0.5 * slope;
  p.dj_ps = p.ui_ps - intercept;
  p.tj_1e12_ps = p.ui_ps - p.width_ps[2];
  p.jitter_valid = true;
  return p;
}

}  // namespace bertsim::physics
