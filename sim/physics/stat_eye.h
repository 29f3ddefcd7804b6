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
//
// Coordinates as in sim/physics/signal_model.h: t in ps from the eye's centre (the
// phase-code grid of the board), v in mV from the vertical centre (offset codes).
#pragma once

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

class StatEye {
 public:
  explicit StatEye(const LinkInputs& in);

  const LinkInputs& inputs() const { return in_; }
  const PulseSummary& pulse() const { return pulse_; }
  double unit_interval_ps() const { return ui_; }
  // The error ratio at phase index i (0..codes_per_ui-1: t = i x UI / codes folded into
  // [-UI/2, UI/2)) and offset row r (v = (r - rows/2) x step_mv).
  double ratio(int phase_index, int row) const;
  // Phase index of a phase code p with the grid's centre code c: (p - c) mod codes.
  int phase_index(int phase_code, int centre_code) const;
  // Opening along the eye's centre lines where the ratio stays below `ber`: width in ps
  // (row rows/2) and height in mV (the phase of the eye's centre), interpolated between
  // grid points on the log of the ratio; 0 when closed.
  double width_ps_at(double ber) const;
  double height_mv_at(double ber) const;

 private:
  void build_pulse();
  void build();
  double centre_ratio_edge(bool horizontal, double ber) const;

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
};

// What `bertsim --link-state` prints per channel and tests compare against.
struct LinkPrediction {
  PulseSummary pulse;
  double width_ps[3] = {0, 0, 0};   // at 1e-3, 1e-6, 1e-12
  double height_mv[3] = {0, 0, 0};
  double ui_ps = 0.0;
  // What a dual-Dirac fit of the model's own horizontal bathtub returns: the opening W at
  // 1e-4 ... 1e-10 fitted as UI - DJ - 2 Q^-1(BER) RJ (the convention TJ(1e-12) = DJ +
  // 14.069 RJ), and the total jitter at 1e-12, UI - W(1e-12). With ISI and a pattern of
  // its own these differ from the RJ and DJ the link was given. Valid while the eye is
  // open at 1e-10.
  bool jitter_valid = false;
  double rj_ps = 0.0, dj_ps = 0.0, tj_1e12_ps = 0.0;
};
inline constexpr double kPredictionBers[3] = {1e-3, 1e-6, 1e-12};
LinkPrediction predict(const StatEye& eye);

}  // namespace bertsim::physics
