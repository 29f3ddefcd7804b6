// The physical link's statistical eye: one engine for every answer the error detector
// gives (BER counts at the sampling point, fast diamond, eye rows and columns, bathtubs,
// the full sweep, vertical scans). Pure math: no firmware, no registers.
//
// The link, from the generator to the sampler:
//   - the transmitter sends NRZ symbols +-1 whose single-bit response is a rectangle of
//     one unit interval (UI) smoothed by a Gaussian edge (20-80 % rise time
//     kTxRiseUi x UI), through a three-tap FFE whose side taps come from the pre- and
//     post-emphasis in dB: the steady level of a long run is 10^(-(pre + post) / 20) of
//     the transition's, the side taps share the difference in proportion to their dB;
//   - the channel has `loss_db` of loss at the Nyquist frequency fN (rate/2): three
//     quarters of it (in dB) from one real pole at fN / sqrt(10^(0.75 loss/10) - 1), a
//     quarter from a shelf whose corner lies at rate / 40 (the long tail of a real
//     channel, which long runs charge); 0 dB is no channel at all;
//   - the receiver's CTLE is a zero-pole pair, the pole at fN and the zero below it so
//     that the gain at fN over the gain at DC is `ctle_db` (0 dB: the pair cancels);
//   - the DFE (when on) subtracts the first `dfe_taps` post-cursors of the decided bits,
//     each at its value at the sampling instant (an adapted DFE, decisions correct).
// The pulse response h(t) of that chain, times the swing, is superposed over the loaded
// pattern: PRBS7, PRBS9 and user patterns are enumerated exactly (every position of one
// period is one context); longer PRBS and random data by their run-length statistics (the
// near bits, 4 post-cursors to 1 pre-cursor, enumerated as a Markov chain with
// transition probability rho, the far bits as independent +-1).
// The clock-and-data recovery samples midway between the pulse response's two half-peak
// crossings (the centre of the bit at 0 dB).
// Timing jitter moves the sampling instant relative to the data: RJ (Gaussian, rms),
// dual-Dirac DJ and DCD (+-half each), the residual sinusoidal SJ and PJ the CDR does
// not track (sinusoids), BUJ (uniform). Vertical noise (Gaussian, rms) and amplitude
// modulation (a sinusoidal shift of each rail by half its peak-to-peak) come on top.
// A sampling point (t, v) errs when the sampled level lies on the wrong side of v for the
// bit sent: the error ratio is exact in that model for the enumerated patterns, up to
// the grid (phase codes, quarter offset codes).
// PAM4 (LinkInputs::pam4): four levels L0 < L1 < L2 < L3 (outer ones -1 and +1 of half the
// swing, level mismatch when unequally spaced), independent equiprobable symbols, the same
// pulse response, equalisers, jitter and noise. Each symbol's level distribution at each
// instant is main x L_s plus the ISI of every other tap over its four levels. A threshold
// v below the nominal level L1 x main is judged by the lower slicer (symbol 0 errs above
// v, symbols 1-3 below it), one from L1 to L2 x main by the middle slicer, one above by
// the upper slicer: the eye scan shows three eyes. At the sampling phase the engine also
// gives the level histogram the receiver answers and its signal-to-noise ratio
// (Pam4Summary).
//
// Coordinates as in sim/physics/signal_model.h: t in ps from the eye's centre (the
// phase-code grid of the board), v in mV from the vertical centre (offset codes).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bertsim::physics {

inline constexpr double kTxRiseUi = 0.3;     // transmitter 20-80 % rise time, UI
inline constexpr double kCdrDamping = 0.5;   // damping of the second-order CDR loop
inline constexpr int kNearPost = 4;          // post-cursor bits enumerated (random data)
inline constexpr int kNearPre = 1;           // pre-cursor bits enumerated (random data)

// The inverse of the Gaussian tail Q(z) = P(N(0,1) > z), 0 < p < 1.
double q_inverse(double p);

// The second-order (type II) CDR: jitter transfer H(s) = (2 z wn s + wn^2) /
// (s^2 + 2 z wn s + wn^2) with damping z = kCdrDamping and wn such that |H| is -3 dB at
// `bandwidth_hz`. The sampler sees the error transfer 1 - H: jitter far below the
// bandwidth is tracked (-40 dB/dec), far above it passes whole, with a little peaking
// near the corner.
double cdr_natural_hz(double bandwidth_hz);
double cdr_jitter_transfer(double f_hz, double bandwidth_hz);  // |H(j 2 pi f)|
double cdr_error_transfer(double f_hz, double bandwidth_hz);   // |1 - H(j 2 pi f)|
// Jitter tolerance: the sinusoidal jitter (peak-to-peak, ps) at `f_hz` the link bears at
// a BER target whose untracked margin is `margin_pp_ps` (the SJ amplitude far above the
// bandwidth that closes the eye to that BER): margin / |1 - H|. Rises at 40 dB/dec below
// the bandwidth, dips slightly below the margin near the corner, flat above.
double cdr_jitter_tolerance_pp_ps(double f_hz, double bandwidth_hz, double margin_pp_ps);

// The loaded pattern as the engine sees it.
struct PatternStats {
  std::vector<uint8_t> bits;       // one period, enumerated exactly; empty: random data
  double transition_density = 0.5;  // random data: probability that a bit differs from
                                    // the one before
  std::string name = "PRBS31";
  bool operator==(const PatternStats&) const = default;
};

// Maximal-length PRBS of degree n (7, 9, 11, 15, 23, 31; x^n + x^m + 1), one period.
std::vector<uint8_t> prbs_bits(int degree);

struct LinkInputs {
  double rate_gbps = 10.3125;
  double swing_mv = 362.0;     // rail-to-rail eye of a long run at 0 dB without emphasis
  double tx_rise_ui = kTxRiseUi;
  double pre_db = 0.0, post_db = 0.0;
  double loss_db = 0.0;
  double ctle_db = 0.0;
  int dfe_taps = 0;
  PatternStats pattern;
  double rj_ps = 0.5, dj_ps = 4.0, dcd_ps = 0.0;
  double sj_pp_ps = 0.0, pj_pp_ps = 0.0;  // residual after the CDR
  double buj_pp_ps = 0.0;
  double noise_mv = 4.0, am_pp_mv = 0.0;
  double skew_ps = 0.0;
  bool locked = true;
  // PAM4: four levels instead of two. The symbols are independent and equiprobable (the
  // statistics of the PAM4 PRBS patterns); `pam4_levels` are the transmitter's levels in
  // units of half the swing, the outer ones at -1 and +1 (ideal: -1, -1/3, 1/3, 1).
  bool pam4 = false;
  std::array<double, 4> pam4_levels = {-1.0, -1.0 / 3.0, 1.0 / 3.0, 1.0};
  // The board's grid: phase codes per UI, mV per offset code, offset rows.
  int codes_per_ui = 129;
  double step_mv = 1.5;
  int rows = 256;
  bool operator==(const LinkInputs&) const = default;
};

// The pulse response at the sampling instants: cursor k is h(t0 + k UI) x swing / 2 in
// mV (k < 0 pre-cursors), after the CTLE, before the DFE.
struct PulseSummary {
  double main_mv = 0.0;
  std::vector<double> pre_mv;   // k = -1, -2, ...
  std::vector<double> post_mv;  // k = 1, 2, ... (before the DFE)
  double isi_mv = 0.0;          // sum of |cursors| other than the main one, after the DFE
  double delay_ps = 0.0;        // the sampling instant after the bit's centre at the sender
};

// The PAM4 histogram the error detector answers: 2^20 samples at the sampling instant
// over 160 bins of 1/16 unit, bin k centred on k / 16 - 5; one unit is a third of the main
// cursor (the receiver's gain control puts the ideal outer levels at -3 and +3).
inline constexpr int kPam4HistogramBins = 160;
inline constexpr double kPam4HistogramSamples = 1048576.0;

// The PAM4 link at the sampling instant, from the same densities as the eye.
struct Pam4Summary {
  double unit_mv = 0.0;             // one histogram unit: main cursor / 3
  double mean_mv[4] = {0, 0, 0, 0};  // each symbol's mean sampled level (ISI, jitter, AM)
  double rms_mv[4] = {0, 0, 0, 0};   // and its spread, noise included
  // 20 log10(((mean3 - mean0) / 6) / sqrt(mean of rms^2)): half the average level
  // spacing over the levels' own rms spread (with ideal levels and no ISI: the unit over
  // the noise).
  double snr_db = 0.0;
  // The IEEE 802.3 ratio of level mismatch: min(3 ES1, 3 ES2, 2 - 3 ES1, 2 - 3 ES2),
  // ES1 = (mean2 - mid) / (mean3 - mid), ES2 = (mid - mean1) / (mid - mean0), mid the
  // middle of the outer levels; 1 for equally spaced levels.
  double rlm = 1.0;
  // Eye k (0 lower, 1 middle, 2 upper: between symbols k and k+1) at the sampling phase,
  // with the slicer between them: its vertical centre (the threshold of least error) and
  // height at 1e-3, 1e-6, 1e-12, in mV from the vertical centre; the width in ps at its
  // centre row; 0 when closed.
  double centre_mv[3] = {0, 0, 0};
  double height_mv[3][3] = {};
  double width_ps[3][3] = {};
  // The histogram's own eyes: the opening between adjacent levels where the expected count
  // of a bin of 1/16 unit stays below one sample in 2^20, in units, and its middle.
  double gap_units[3] = {0, 0, 0};
  double gap_centre_units[3] = {0, 0, 0};
};

class StatEye {
 public:
  explicit StatEye(const LinkInputs& in);

  const LinkInputs& inputs() const { return in_; }  // as the engine took them (sanitised)
  const LinkInputs& given() const { return given_; }  // as given (the cache's key)
  const PulseSummary& pulse() const { return pulse_; }
  double unit_interval_ps() const { return ui_; }
  // The error ratio at phase index i (0..codes_per_ui-1: t = i x UI / codes folded into
  // [-UI/2, UI/2)) and offset row r (v = (r - rows/2) x step_mv).
  double ratio(int phase_index, int row) const;
  // Phase index of a phase code p with the grid's centre code c: (p - c) mod codes.
  int phase_index(int phase_code, int centre_code) const;
  // Opening along the eye's centre lines where the ratio stays below `ber`: width in ps
  // (row rows/2) and height in mV (the phase of the eye's centre), interpolated between
  // grid points on the log of the ratio; 0 when closed. PAM4: the middle eye's, along its
  // own centre row (Pam4Summary::centre_mv[1]), which level mismatch moves off row rows/2.
  double width_ps_at(double ber) const;
  double height_mv_at(double ber) const;
  // PAM4 only (empty or zero otherwise): the expected count of each histogram bin and the
  // summary above.
  const std::vector<double>& pam4_histogram() const { return histogram_; }
  const Pam4Summary& pam4() const { return pam4_; }

 private:
  void build_pulse();
  void build();
  void build_pam4();
  // The fine offsets (from the current bit's sampling instant, with the skew) each output
  // phase reads.
  std::vector<int> phase_offsets(int skew) const;
  // The effective tap of bit j (j > 0 later bits, j < 0 earlier, less the DFE's tap) at
  // fine offset q.
  double effective_tap(int q, int j) const;
  double centre_ratio_edge(bool horizontal, double ber) const;
  // The opening through (phase, row) along a centre line where the ratio stays below
  // `ber`, in phase codes or rows (fractional), 0 when that point is closed.
  double opening(bool horizontal, double ber, int phase, int row) const;
  int centre_phase_index() const;

  LinkInputs given_;
  LinkInputs in_;
  double ui_ = 0.0;
  int phases_ = 129;
  int fine_ = 2;          // fine time samples per phase code
  double dt_ = 0.0;       // fine sample, ps
  std::vector<double> h_;  // symbol response (unit symbol, swing/2 scale), fine samples
  int h_zero_ = 0;         // fine index of the sampling instant t0 of the current bit
  PulseSummary pulse_;
  std::vector<double> dfe_;  // DFE weights, mV, k = 1..
  std::vector<float> table_;  // phases_ x rows
  std::vector<double> histogram_;
  Pam4Summary pam4_;
  int pam4_rows_[3] = {0, 0, 0};  // PAM4: each eye's centre row at the sampling phase
};

// What `bertsim --link-state` prints per channel and tests compare against.
struct LinkPrediction {
  PulseSummary pulse;
  // At 1e-3, 1e-6, 1e-12 along the eye's centre lines (PAM4: the middle eye's, see
  // StatEye::width_ps_at).
  double width_ps[3] = {0, 0, 0};
  double height_mv[3] = {0, 0, 0};
  double ui_ps = 0.0;
  // What a dual-Dirac fit of the model's own horizontal bathtub returns: the opening W at
  // 1e-4 ... 1e-10 fitted as UI - DJ - 2 Q^-1(BER) RJ (the convention TJ(1e-12) = DJ +
  // 14.069 RJ), and the total jitter at 1e-12, UI - W(1e-12). With ISI and a pattern of
  // its own these differ from the RJ and DJ the link was given. Valid while the eye is
  // open at 1e-10.
  bool jitter_valid = false;
  double rj_ps = 0.0, dj_ps = 0.0, tj_1e12_ps = 0.0;
  // A PAM4 link: its three eyes, levels, SNR and level mismatch.
  bool pam4 = false;
  Pam4Summary pam4_eyes;
};
inline constexpr double kPredictionBers[3] = {1e-3, 1e-6, 1e-12};
LinkPrediction predict(const StatEye& eye);

}  // namespace bertsim::physics
