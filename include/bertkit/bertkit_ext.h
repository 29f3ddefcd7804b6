/** @file
 * bertkit extension interface: what a host program needs beside the instrument's own
 * functions of bertkit.h. These functions are bertkit's own; they never change the
 * behaviour of a bertkit.h function. Each takes a device index 0..31 where it concerns
 * one entry of the device table.
 */
#ifndef BERTKIT_BERTKIT_EXT_H
#define BERTKIT_BERTKIT_EXT_H

#include "bertkit/bertkit.h"

#define BERTKIT_VERSION_MAJOR 0 /**< the package version: major */
#define BERTKIT_VERSION_MINOR 2 /**< minor */
#define BERTKIT_VERSION_PATCH 0 /**< patch */

#ifdef __cplusplus
extern "C" {
#endif

/* The declarations of the extension functions follow, one documented line each. */

/** Time-out of every exchange and of the connect of device `index`, in ms (0: the default,
 * 100 s); takes effect at the next exchange. 1 on success, 0 for a bad index or a negative
 * time. A call whose exchange times out fails its remaining exchanges at once.
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_set_timeout(unsigned char index, int milliseconds);
/** Appends a line for every frame sent and received by device `index` (its meaning, its
 * reply and timing) to the file `path`; NULL or "" switches the trace off. Without a call
 * the environment variable BERTKIT_TRACE=FILE ("-" for stderr) traces every device.
 * 1 on success, 0 for a bad index or a file that cannot be opened (the trace is then off).
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_set_trace(unsigned char index, const char* path);

/** Channels of the board connected at `index`: the number of elements every per-channel
 * array of bertkit.h must hold (24 on board type 5661, which reaches channels 0..15);
 * -1 when the index is not connected, its board did not identify itself at connect
 * (bertkit_identified), or the index is outside 0..31. No traffic.
   @return on failure: -1 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_channel_count(unsigned char index);
/** Why the last call on `index` failed, as a static NUL-terminated text ("connect
 * 127.0.0.5:6653: connection refused", "channel 18 outside the board's 16 (channels 0 to
 * 15)"); "" after a call that succeeded. Valid until the next call on that index; never
 * NULL. For an index outside 0..31 a fixed text says so.
   @return on failure: 1 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API const char* bertkit_last_error(unsigned char index);
/** Line rate of `channel` in Gbit/s as the library holds it (read from the board at
 * connect, then what each line-rate configuration set), without traffic; -1.0 when the
 * index is not connected or not identified, or the channel is outside the board's channels.
   @return on failure: -1.0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API double bertkit_line_rate(unsigned char index, int channel);
/** The package version text, "MAJOR.MINOR.PATCH" as the macros above. */
BERTKIT_API const char* bertkit_version(void);

/** @defgroup ext_the_link The link
 * @{ */

/** Whether the board at `index` answered its identity reads (board type and revisions) at
 * the last APIConnect: 1 yes; 0 when it did not (APIConnect still returns 1 for the open
 * session, but no board type, channel map or line rate is kept: bertkit_channel_count and
 * bertkit_line_rate return -1) or when the index is not connected or outside 0..31.
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_identified(unsigned char index);
/** The reply lengths the session of `index` knows, as NUL-terminated text in `text` (room
 * for `size` bytes; 160 always suffice): "register=3,write=3,memory=128,module=exact,
 * module-write=3,quick=?" with "?" for a kind not learned yet. Each kind is learned from
 * its first reply after connect and kept across reconnects to the same address. Returns
 * the length of the text, or -1 for a bad index, NULL text or a size too small.
   @return on failure: -1 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_reply_lengths(unsigned char index, char* text, int size);
/** Gives device `index` the reply lengths of `text` in the same format (any subset of
 * register=N 3..1024, write=N, memory=N 128..1024, module=exact|+K|N, module-write=N,
 * quick=N; a kind left out or "?" is learned), for an instrument whose first replies may
 * arrive split; they apply at once and across connects. NULL goes back to the environment
 * variable BERTKIT_REPLY_LENGTHS (same format), which gives every index its lengths.
 * 1 on success, 0 for a bad index or text that does not parse (nothing changed).
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_set_reply_lengths(unsigned char index, const char* text);

/** @} */
/** @defgroup ext_jitter_analysis Jitter analysis
 * The Q-scale fit treats each tail of a bathtub as a straight line in Q-scale,
 * Q = sqrt(2) erfc^-1(2 BER / rho), with one amplitude rho shared by both tails, fitted by
 * Poisson likelihood on the bits of each point (an error floor is added when no point is
 * error-free). Only points at or below a BER limit are used (1e-4 by default; it rises by
 * decades up to 1e-1 while a tail has fewer than 3 points with errors or rho is not known
 * to 10 %). TJ(b) = DJ + (RJ_left + RJ_right) Q^-1(b / rho); the opening at b is the
 * distance between the tails where each reaches b. Every interval is the 95 % one from the
 * Fisher information (widened when the curve is further from the model than its counts
 * allow). Horizontal curves in ps with the unit interval as period; vertical ones in mV
 * with period 0 (DJ is then 0 and TJ the random closure). docs/measurements.md says more.
 * @{ */

/** Result of a fit; method 1 = Q-scale (bertkit_qscale_fit), 2 = the dual-Dirac fit of
 * APICalculateBathtubDualDirac (bertkit_dual_dirac_fit: rj and dj only, no intervals). A
 * value a method does not give is NaN. */
typedef struct bertkit_jitter_fit {
  int method; /**< 1 Q-scale, 2 dual-Dirac */
  int flags; /**< BERTKIT_FIT_* below */
  double rj; /**< RJ, rms (the mean of the two tails) */
  double rj_ci; /**< 95 % half-width of rj */
  double rj_left; /**< RJ of the left tail, rms */
  double rj_left_ci; /**< 95 % half-width of rj_left */
  double rj_right; /**< RJ of the right tail, rms */
  double rj_right_ci; /**< 95 % half-width of rj_right */
  double dj; /**< DJ, the dual-Dirac separation */
  double dj_ci; /**< 95 % half-width of dj */
  double rho; /**< the tail amplitude both tails share */
  double rho_ci; /**< 95 % half-width of rho */
  double floor; /**< the error floor (0 unless BERTKIT_FIT_FLOOR) */
  double floor_ci; /**< 95 % half-width of floor */
  double left_edge; /**< where the left tail's line crosses Q = 0 */
  double right_edge; /**< where the right tail's line crosses Q = 0 */
  double period; /**< unit interval used (0: none) */
  double ber_limit; /**< the BER limit the fit used */
  double deepest_ber; /**< least measured BER of the two tails */
  int left_points; /**< points with errors in the left tail */
  int right_points; /**< points with errors in the right tail */
  int fitted_points; /**< points the fit used */
  int degrees_of_freedom; /**< the fit's degrees of freedom */
  double deviance; /**< Poisson deviance at the fit */
  double covariance[36]; /**< mu_l, ln rj_l, mu_r, ln rj_r, ln rho, floor */
  char reason[160]; /**< why it failed, or what to note; "" if nothing */
} bertkit_jitter_fit;

#define BERTKIT_FIT_FLOOR 1 /**< the curve had no error-free point: a floor was fitted */
#define BERTKIT_FIT_LIMIT_RAISED 2 /**< the BER limit rose above the one asked for */
#define BERTKIT_FIT_NOT_DUAL_DIRAC 4 /**< rho far below 0.5: DJ is not two Diracs (ISI, SJ) */

/** Q-scale fit of a caller's curve: x[0..n-1] increasing (ps or mV), ber[0..n-1] in 0..1,
 * bits[0..n-1] the bits compared at each point (NULL: each point taken as measured to
 * 10 %), period the unit interval in ps (0 for a vertical curve), ber_limit 0 for the
 * default 1e-4. 1 with *out filled; 0 with out->reason saying why (NaN, negative or
 * non-increasing input, no opening, a tail with fewer than two points, ...). No device. */
BERTKIT_API int bertkit_qscale_fit(const double* x, const double* ber, const double* bits, int n,
                                   double period, double ber_limit, bertkit_jitter_fit* out);
/** The dual-Dirac fit of APICalculateBathtubDualDirac (vertical 0) or of the vertical one
 * (vertical 1) on a caller's curve of n <= 1024 points, without the shape check; the rate
 * in Gbit/s sets the unit interval. 1 with out->rj and out->dj; 0 when it refuses. */
BERTKIT_API int bertkit_dual_dirac_fit(const double* x, const double* ber, int n,
                                       double line_rate_gbps, int vertical,
                                       bertkit_jitter_fit* out);
/** TJ of a fit at a BER (ps or mV) and the half-width of its 95 % interval (ci95 may be
 * NULL; NaN for the dual-Dirac method). 1 on success; 0 (*tj NaN) outside 0 < ber < rho. */
BERTKIT_API int bertkit_fit_tj(const bertkit_jitter_fit* fit, double ber, double* tj, double* ci95);
/** The opening of a Q-scale fit at a BER, with its 95 % half-width (ci95 may be NULL). 1 on
 * success; 0 (*opening NaN) for a BER at or below the floor or at or above rho. */
BERTKIT_API int bertkit_fit_opening(const bertkit_jitter_fit* fit, double ber, double* opening,
                                    double* ci95);
/** The Q-scale model's BER at abscissa x (both tails and the floor); NaN for another method. */
BERTKIT_API double bertkit_fit_ber_at(const bertkit_jitter_fit* fit, double x);
/** The last horizontal bathtub of `channel` as acquired (single, parallel or full sweep),
 * before the clean-up: point i at phase code codes[i] = i, x[i] = i x phase step (ps),
 * ber[i], bits[i] compared there. Any output may be NULL; at most `capacity` points are
 * written. Returns the number of points (128, 64 or 129); -1 for a bad index or channel,
 * or when no bathtub of the channel was acquired. No traffic.
   @return on failure: -1 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_raw_bathtub(unsigned char index, int channel, int* codes, double* x,
                                    double* ber, double* bits, int capacity);
/** Q-scale fit of the channel's last raw horizontal bathtub (vertical 0, period = the unit
 * interval) or of its last vertical bathtub (vertical 1, 256 points, period 0), with the
 * bits of each point as acquired; ber_limit 0 for the default. 1 or 0 as
 * bertkit_qscale_fit (out->reason also names a missing bathtub). No traffic.
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_fit_stored_bathtub(unsigned char index, int channel, int vertical,
                                           double ber_limit, bertkit_jitter_fit* out);
/** @} */
/** @defgroup ext_jitter_analysis_ Jitter analysis
 * Horizontal bathtubs at chosen offsets and vertical bathtubs at chosen phases, each fitted
 * in Q-scale, give the two edges of the opening along every cut at any BER.
 * @{ */

/** One BER contour: the edges of every open cut, in order of angle around the centre, in ps
 * (phase code x phase step) and mV (offset code x vertical step); extrapolated[i] is 1
 * where the BER lies below the deepest one that cut measured. */
typedef struct bertkit_eye_contour {
  double ber;           /**< the BER of this contour */
  int points;           /**< entries used of the arrays below */
  double x_ps[64];      /**< each point's phase, ps */
  double y_mv[64];      /**< each point's offset, mV */
  int extrapolated[64]; /**< 1 where the BER is below the deepest one that cut measured */
} bertkit_eye_contour;

/** The eye's centre: the point of the largest margin (the middle of the opening along the
 * horizontal cut whose model BER there is least, and along the best vertical cut). */
typedef struct bertkit_eye_centre {
  int phase_code; /**< the centre as sampling-point codes */
  int offset_code; /**< the centre as sampling-point codes */
  double phase_ps; /**< the same in ps and mV */
  double offset_mv; /**< the same in ps and mV */
  double ber; /**< BER the openings were taken at (raised above a floor) */
  double width_ps; /**< the openings through the centre at that BER */
  double height_mv; /**< the openings through the centre at that BER */
  double ber_at_centre; /**< the horizontal model's BER at the centre */
  int horizontal_cuts; /**< horizontal cuts measured */
  int vertical_cuts;   /**< vertical cuts measured */
  int placed;          /**< 1 when the sampling point was moved to the centre */
  char reason[160]; /**< why it failed; "" on success */
} bertkit_eye_centre;

/** Measures the cuts of `channel` (offsets[n_offsets] and phases[n_phases] in codes, at most
 * 16 each; NULL or 0: seven of each across the middle of the last eye scan's opening), finds
 * the centre at `ber` (1e-12 if 0) and, when contours is not NULL, fills contours[0..3] at
 * 1e-6, 1e-9, 1e-12, 1e-15. place 1 moves the BER sampling point (and bathtub offset) to the
 * centre; place 0 leaves both as they were. 1 on success, 0 with centre->reason. The cuts
 * replace the channel's stored bathtubs.
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_eye_centre_analysis(unsigned char index, int channel, const int* offsets,
                                            int n_offsets, const int* phases, int n_phases,
                                            double ber, int place, bertkit_eye_centre* centre,
                                            bertkit_eye_contour* contours);
/** The BER sampling point of `channel` as its detector holds it (phase and offset codes) and
 * the bathtub offset; 1, or 0 when the reads fail or the channel is not the board's.
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_sampling_point(unsigned char index, int channel, int* phase, int* offset,
                                       int* bathtub_offset);
/** Writes them back as they were read (no stored setting changes); 1, or 0 on a failed write
 * or a code outside its register (phase 0..127, offsets 0..255).
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_restore_sampling_point(unsigned char index, int channel, int phase,
                                               int offset, int bathtub_offset);
/** @} */

/** @defgroup ext_confidence_of_a_ber_count_pure_arithmeti Confidence of a BER count (pure arithmetic, no device, no traffic)
 * errors counted over bits; confidence CL in (0, 1), e.g. 0.95. One-sided Poisson bounds:
 * upper = chi2_quantile(CL; 2(errors+1)) / (2 bits), lower = chi2_quantile(1-CL; 2 errors)
 * / (2 bits) (0 with no error). Each returns NaN for bits <= 0, errors < 0 or > bits, a
 * confidence outside (0, 1) or a limit <= 0.
 * @{ */
/** The BER is below this with confidence CL (2.996/bits at 95 % with no error). */
BERTKIT_API double bertkit_ber_upper_bound(double errors, double bits, double confidence);
/** The BER is above this with confidence CL (0 with no error). */
BERTKIT_API double bertkit_ber_lower_bound(double errors, double bits, double confidence);
/** Bits after which the upper bound of `errors` reaches `limit` (3.0e12 for 1e-12 at 95 %
 * with no error). */
BERTKIT_API double bertkit_ber_bits_needed(double limit, double confidence, double errors);
/** The claim "BER <= limit with confidence CL": 1 pass (upper bound <= limit), 2 fail
 * (lower bound > limit), 0 undecided (more bits needed, or bad input). */
BERTKIT_API int bertkit_ber_verdict(double errors, double bits, double limit, double confidence);

/** @} */
/** @defgroup ext_failure_codes_board_information_line_rat Failure codes, board information, line rate by board family
 * @{ */

/** Why the last call on an index failed, as a number beside the text of bertkit_last_error.
 * The values are fixed: new ones may be added, none is ever renumbered. */
enum bertkit_error {
  BERTKIT_ERROR_NONE = 0, /**< the last call succeeded, or failed with no reason known */
  BERTKIT_ERROR_FAILED = 1, /**< a failure with no more specific code below */
  BERTKIT_ERROR_BAD_ARGUMENT = 2, /**< a NULL pointer, a bad index, an address that is no IPv4 text */
  BERTKIT_ERROR_NOT_CONNECTED = 3, /**< the index has no open connection */
  BERTKIT_ERROR_REFUSED = 4, /**< the connect was refused: nothing listens there */
  BERTKIT_ERROR_TIMED_OUT = 5, /**< the connect or an exchange got no answer in time */
  BERTKIT_ERROR_CLOSED = 6, /**< the instrument closed (or reset) the connection */
  BERTKIT_ERROR_SHORT_REPLY = 7, /**< a reply stayed shorter than its kind until the time-out */
  BERTKIT_ERROR_PROFILE_REFUSED = 8, /**< a clock profile missing or refused, or no clock setting */
  BERTKIT_ERROR_NOT_LOCKED = 9, /**< the channel is not locked to its pattern: no result */
  BERTKIT_ERROR_UNSUPPORTED = 10, /**< the connected board has no such capability */
  BERTKIT_ERROR_NO_SUCH_CHANNEL = 11, /**< a channel or target outside the board's */
  BERTKIT_ERROR_NETWORK = 12, /**< another network failure (unreachable, a socket call) */
  BERTKIT_ERROR_INTERNAL = 13         /**< the library failed inside (a bug: please report it) */
};
/** The code of the failure bertkit_last_error(index) describes; BERTKIT_ERROR_NONE after a
 * call that succeeded; BERTKIT_ERROR_BAD_ARGUMENT for an index outside 0..31. No traffic.
   @return on failure: BERTKIT_ERROR_BAD_ARGUMENT (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API enum bertkit_error bertkit_last_error_code(unsigned char index);

/** How the line rate of a board is set (bertkit_set_line_rate picks the export). */
enum bertkit_rate_family {
  BERTKIT_RATE_GENERIC = 1, /**< APILineRateConfiguration: a clock profile per rate */
  BERTKIT_RATE_EVB = 2, /**< APILineRateConfiguration61EVB */
  BERTKIT_RATE_PLANNED = 3, /**< APILineRateConfigurationPPM / _5413: the library plans the clock */
  BERTKIT_RATE_PAIR = 4, /**< APILineRateConfiguration_5388: channels 0-3 and 4-7 */
  BERTKIT_RATE_PROFILE = 5, /**< APILineRateConfiguration_5891 */
  BERTKIT_RATE_OPTIONS = 6, /**< APILineRateConfiguration_04 */
  BERTKIT_RATE_SUNDRAE = 7, /**< APILineRateConfiguration_Sundrae */
  BERTKIT_RATE_8W = 8, /**< APILineRateConfigurationBert8W: calibrated dividers */
  BERTKIT_RATE_61M = 9, /**< APILineRateConfigurationBert61M: per channel pair */
  BERTKIT_RATE_61M_REV2 = 10   /**< APILineRateConfigurationBert61Mrv2: per channel pair */
};

#define BERTKIT_BOARD_INFO_VERSION 1 /**< the version of struct bertkit_board_info this header describes */
#define BERTKIT_BOARD_RATES_MAX 16   /**< entries of bertkit_board_info.rates_gbps */
/** What the library knows of the board connected at an index: its board-type row and the
 * state connect and the line-rate calls left. The caller sets struct_size to
 * sizeof(struct bertkit_board_info); later versions only append fields. */
struct bertkit_board_info {
  unsigned int struct_size; /**< set by the caller */
  unsigned int version; /**< BERTKIT_BOARD_INFO_VERSION of the library that filled it */
  int board_type; /**< the board-type code the board reported at connect */
  int known_type; /**< 1 when the library has a row for the code, 0 when it treats it as any other */
  char variant[24]; /**< the board-variant word ("61K", "8W", "61M rev 2"), or "" */
  int channel_count; /**< as bertkit_channel_count */
  /* eye and bathtub scans */
  int phase_columns; /**< phase columns of an eye scan (128, or 64 on the calibrated-step boards) */
  int codes_per_ui; /**< phase codes per unit interval (129, or 65) */
  int calibrated_step; /**< 1: the vertical step comes from the board's calibration at the rate */
  double vertical_step_mv; /**< mV per vertical offset code of channel 0's scans now (0: none usable) */
  double phase_step_ps; /**< ps per phase code of channel 0 now */
  /* BER counting */
  int per_channel_gate; /**< 1: the instant BER counts words per channel; 0: one board gate */
  /* transmitter: the values APIPreEmphasis / APIPostEmphasis / APIMainTap take */
  int emphasis_min; /**< lowest pre/post-emphasis */
  int emphasis_max; /**< highest pre/post-emphasis */
  int main_tap_min; /**< lowest main tap */
  int main_tap_max; /**< highest main tap */
  int main_tap_register; /**< 552, or 554 */
  int output_driver; /**< 1: APICML_OutputDriver drives a CML output driver */
  /* line rate */
  int rate_family; /**< enum bertkit_rate_family */
  int second_rate; /**< 1: a second rate (channels 4-7, or the pair's second channel) */
  int channel_pairs; /**< 1: the rate is set per channel pair (0: channels 0-1, 1: 2-3) */
  int planned_clock; /**< 1: the library plans the clock and takes a ppm offset */
  int clock_source; /**< 1: the export takes a clock source */
  double rate_max_gbps; /**< highest rate the family's divider rule serves; 0: no bound of the library's */
  int rate_count; /**< >0: the family takes exactly these rates (rates_gbps[0..rate_count-1]) */
  double rates_gbps[16]; /**< BERTKIT_BOARD_RATES_MAX */
  /* module cages: bit n set when port n can be addressed (a fitted cage tells by its present line) */
  unsigned int qsfp_ports; /**< QSFP and QSFP-DD cages: the port is the register target */
  unsigned int sfp_ports; /**< SFP cages */
  unsigned int xfp_ports; /**< the XFP cage: registers of target 0 */
};
/** Fills *info for the board connected at `index`, no traffic. 1 on success; 0 when the
 * index is outside 0..31, not connected or not identified (bertkit_identified), info is
 * NULL, or info->struct_size is smaller
 * than the version-1 struct (nothing is written then beyond what struct_size allows).
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_board_info(unsigned char index, struct bertkit_board_info* info);

/** Sets the line rate through the export that serves the connected board's family and
 * returns that export's result (1 success, 0 failure; bertkit_last_error_code tells why).
 * channel_or_pair: -1 every channel; 0 or 1 a channel pair on the pair boards (elsewhere
 * BERTKIT_ERROR_UNSUPPORTED). second_rate: the rate of channels 4-7 (5388) or of the
 * pair's second channel; 0 or less is rate itself; another rate on a board without a
 * second rate fails with BERTKIT_ERROR_UNSUPPORTED. clock_source: the export's source
 * (ignored by the families that take none). ppm: offset of the planned clock; nonzero
 * on a board whose clock the library does not plan fails with BERTKIT_ERROR_UNSUPPORTED.
 * A rate that is not a positive number fails with BERTKIT_ERROR_BAD_ARGUMENT.
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_set_line_rate(unsigned char index, int channel_or_pair, double rate_gbps,
                                      double second_rate, int clock_source, double ppm);
#define BERTKIT_REVISION_VALUES_MAX 4 /**< entries of bertkit_revisions.values */
/** One value the revision check read at connect. */
struct bertkit_revision_value {
  char label[32]; /**< what the value is, in words ("channel-3 redirect") */
  char key[32];   /**< the same as an identifier ("channel3_redirect") */
  int value;      /**< the value as the check returned it */
};
/** The revision check that connect ran for the board type, and what it read. The caller
 * sets struct_size to sizeof(struct bertkit_revisions). */
struct bertkit_revisions {
  unsigned int struct_size; /**< set by the caller */
  char check[40]; /**< the check's export ("APICheckRHX_Revision"); "" when the board type has none */
  int count;      /**< values[0..count-1] are filled (0 when there is no check) */
  struct bertkit_revision_value values[4]; /**< BERTKIT_REVISION_VALUES_MAX, in the check's output order */
};
/** Fills *out with the revision check of the board connected at `index` and the values it
 * read at connect (the values the library works with), no traffic. 1 on success; 0 when
 * the index is outside 0..31, not connected or not identified, out is NULL, or
 * out->struct_size is smaller than the struct (nothing is written then).
   @return on failure: 0 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API int bertkit_revisions(unsigned char index, struct bertkit_revisions* out);

/** The export calls the last bertkit_set_line_rate on `index` made, with their arguments
 * ("APILineRateConfigurationPPM(25.78125, 3125)", calls joined by "; "); "" when it made
 * none. Static text, valid until the next bertkit_set_line_rate on that index; never NULL.
   @return on failure: 1 (also for an index outside 0..31 or a NULL pointer the call needs). */
BERTKIT_API const char* bertkit_line_rate_call(unsigned char index);

/** @} */
#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_EXT_H */
