/*
 * bertkit extension interface: what a host program needs beside the instrument's own
 * functions of bertkit.h. These functions are bertkit's own; they never change the
 * behaviour of a bertkit.h function. Each takes a device index 0..31 where it concerns
 * one entry of the device table.
 */
#ifndef BERTKIT_BERTKIT_EXT_H
#define BERTKIT_BERTKIT_EXT_H

#include "bertkit/bertkit.h"

#define BERTKIT_VERSION_MAJOR 0
#define BERTKIT_VERSION_MINOR 2
#define BERTKIT_VERSION_PATCH 0

#ifdef __cplusplus
extern "C" {
#endif

/* The declarations of the extension functions follow, one documented line each. */

/* Time-out of every exchange and of the connect of device `index`, in ms (0: the default,
 * 100 s); takes effect at the next exchange. 1 on success, 0 for a bad index or a negative
 * time. A call whose exchange times out fails its remaining exchanges at once. */
BERTKIT_API int bertkit_set_timeout(unsigned char index, int milliseconds);
/* Appends a line for every frame sent and received by device `index` (its meaning, its
 * reply and timing) to the file `path`; NULL or "" switches the trace off. Without a call
 * the environment variable BERTKIT_TRACE=FILE ("-" for stderr) traces every device.
 * 1 on success, 0 for a bad index or a file that cannot be opened (the trace is then off). */
BERTKIT_API int bertkit_set_trace(unsigned char index, const char* path);

/* Channels of the board connected at `index`: the number of elements every per-channel
 * array of bertkit.h must hold (24 on board type 5661, which reaches channels 0..15);
 * -1 when the index is not connected or outside 0..31. No traffic. */
BERTKIT_API int bertkit_channel_count(unsigned char index);
/* Why the last call on `index` failed, as a static NUL-terminated text ("connect
 * 127.0.0.5:6653: connection refused", "channel 18 outside the board's 16 (channels 0 to
 * 15)"); "" after a call that succeeded. Valid until the next call on that index; never
 * NULL. For an index outside 0..31 a fixed text says so. */
BERTKIT_API const char* bertkit_last_error(unsigned char index);
/* Line rate of `channel` in Gbit/s as the library holds it (read from the board at
 * connect, then what each line-rate configuration set), without traffic; -1.0 when the
 * index is not connected or the channel is outside the board's channels. */
BERTKIT_API double bertkit_line_rate(unsigned char index, int channel);
/* The package version text, "MAJOR.MINOR.PATCH" as the macros above. */
BERTKIT_API const char* bertkit_version(void);

/* ---- Confidence of a BER count (pure arithmetic, no device, no traffic) ----
 * errors counted over bits; confidence CL in (0, 1), e.g. 0.95. One-sided Poisson bounds:
 * upper = chi2_quantile(CL; 2(errors+1)) / (2 bits), lower = chi2_quantile(1-CL; 2 errors)
 * / (2 bits) (0 with no error). Each returns NaN for bits <= 0, errors < 0 or > bits, a
 * confidence outside (0, 1) or a limit <= 0. */
/* The BER is below this with confidence CL (2.996/bits at 95 % with no error). */
BERTKIT_API double bertkit_ber_upper_bound(double errors, double bits, double confidence);
/* The BER is above this with confidence CL (0 with no error). */
BERTKIT_API double bertkit_ber_lower_bound(double errors, double bits, double confidence);
/* Bits after which the upper bound of `errors` reaches `limit` (3.0e12 for 1e-12 at 95 %
 * with no error). */
BERTKIT_API double bertkit_ber_bits_needed(double limit, double confidence, double errors);
/* The claim "BER <= limit with confidence CL": 1 pass (upper bound <= limit), 2 fail
 * (lower bound > limit), 0 undecided (more bits needed, or bad input). */
BERTKIT_API int bertkit_ber_verdict(double errors, double bits, double limit, double confidence);

/* ---- failure codes, board information, line rate by board family ---- */

/* Why the last call on an index failed, as a number beside the text of bertkit_last_error.
 * The values are fixed: new ones may be added, none is ever renumbered. */
enum bertkit_error {
  BERTKIT_ERROR_NONE = 0,             /* the last call succeeded, or failed with no reason known */
  BERTKIT_ERROR_FAILED = 1,           /* a failure with no more specific code below */
  BERTKIT_ERROR_BAD_ARGUMENT = 2,     /* a NULL pointer, a bad index, an address that is no IPv4 text */
  BERTKIT_ERROR_NOT_CONNECTED = 3,    /* the index has no open connection */
  BERTKIT_ERROR_REFUSED = 4,          /* the connect was refused: nothing listens there */
  BERTKIT_ERROR_TIMED_OUT = 5,        /* the connect or an exchange got no answer in time */
  BERTKIT_ERROR_CLOSED = 6,           /* the instrument closed (or reset) the connection */
  BERTKIT_ERROR_SHORT_REPLY = 7,      /* a reply stayed shorter than its kind until the time-out */
  BERTKIT_ERROR_PROFILE_REFUSED = 8,  /* a clock profile missing or refused, or no clock setting */
  BERTKIT_ERROR_NOT_LOCKED = 9,       /* the channel is not locked to its pattern: no result */
  BERTKIT_ERROR_UNSUPPORTED = 10,     /* the connected board has no such capability */
  BERTKIT_ERROR_NO_SUCH_CHANNEL = 11, /* a channel or target outside the board's */
  BERTKIT_ERROR_NETWORK = 12,         /* another network failure (unreachable, a socket call) */
  BERTKIT_ERROR_INTERNAL = 13         /* the library failed inside (a bug: please report it) */
};
/* The code of the failure bertkit_last_error(index) describes; BERTKIT_ERROR_NONE after a
 * call that succeeded; BERTKIT_ERROR_BAD_ARGUMENT for an index outside 0..31. No traffic. */
BERTKIT_API enum bertkit_error bertkit_last_error_code(unsigned char index);

/* How the line rate of a board is set (bertkit_set_line_rate picks the export). */
enum bertkit_rate_family {
  BERTKIT_RATE_GENERIC = 1,    /* APILineRateConfiguration: a clock profile per rate */
  BERTKIT_RATE_EVB = 2,        /* APILineRateConfiguration61EVB */
  BERTKIT_RATE_PLANNED = 3,    /* APILineRateConfigurationPPM / _5413: the library plans the clock */
  BERTKIT_RATE_PAIR = 4,       /* APILineRateConfiguration_5388: channels 0-3 and 4-7 */
  BERTKIT_RATE_PROFILE = 5,    /* APILineRateConfiguration_5891 */
  BERTKIT_RATE_OPTIONS = 6,    /* APILineRateConfiguration_04 */
  BERTKIT_RATE_SUNDRAE = 7,    /* APILineRateConfiguration_Sundrae */
  BERTKIT_RATE_8W = 8,         /* APILineRateConfigurationBert8W: calibrated dividers */
  BERTKIT_RATE_61M = 9,        /* APILineRateConfigurationBert61M: per channel pair */
  BERTKIT_RATE_61M_REV2 = 10   /* APILineRateConfigurationBert61Mrv2: per channel pair */
};

#define BERTKIT_BOARD_INFO_VERSION 1
#define BERTKIT_BOARD_RATES_MAX 16
/* What the library knows of the board connected at an index: its board-type row and the
 * state connect and the line-rate calls left. The caller sets struct_size to
 * sizeof(struct bertkit_board_info); later versions only append fields. */
struct bertkit_board_info {
  unsigned int struct_size;  /* set by the caller */
  unsigned int version;      /* BERTKIT_BOARD_INFO_VERSION of the library that filled it */
  int board_type;            /* the board-type code the board reported at connect */
  int known_type;            /* 1 when the library has a row for the code, 0 when it treats it as any other */
  char variant[24];          /* the board-variant word ("61K", "8W", "61M rev 2"), or "" */
  int channel_count;         /* as bertkit_channel_count */
  /* eye and bathtub scans */
  int phase_columns;         /* phase columns of an eye scan (128, or 64 on the calibrated-step boards) */
  int codes_per_ui;          /* phase codes per unit interval (129, or 65) */
  int calibrated_step;       /* 1: the vertical step comes from the board's calibration at the rate */
  double vertical_step_mv;   /* mV per vertical offset code of channel 0's scans now (0: none usable) */
  double phase_step_ps;      /* ps per phase code of channel 0 now */
  /* BER counting */
  int per_channel_gate;      /* 1: the instant BER counts words per channel; 0: one board gate */
  /* transmitter: the values APIPreEmphasis / APIPostEmphasis / APIMainTap take */
  int emphasis_min, emphasis_max;
  int main_tap_min, main_tap_max;
  int main_tap_register;     /* 552, or 554 */
  int output_driver;         /* 1: APICML_OutputDriver drives a CML output driver */
  /* line rate */
  int rate_family;           /* enum bertkit_rate_family */
  int second_rate;           /* 1: a second rate (channels 4-7, or the pair's second channel) */
  int channel_pairs;         /* 1: the rate is set per channel pair (0: channels 0-1, 1: 2-3) */
  int planned_clock;         /* 1: the library plans the clock and takes a ppm offset */
  int clock_source;          /* 1: the export takes a clock source */
  double rate_max_gbps;      /* highest rate the family's divider rule serves; 0: no bound of the library's */
  int rate_count;            /* >0: the family takes exactly these rates (rates_gbps[0..rate_count-1]) */
  double rates_gbps[16];      /* BERTKIT_BOARD_RATES_MAX */
  /* module cages: bit n set when port n can be addressed (a fitted cage tells by its present line) */
  unsigned int qsfp_ports;   /* QSFP and QSFP-DD cages: the port is the register target */
  unsigned int sfp_ports;    /* SFP cages */
  unsigned int xfp_ports;    /* the XFP cage: registers of target 0 */
};
/* Fills *info for the board connected at `index`, no traffic. 1 on success; 0 when the
 * index is outside 0..31 or not connected, info is NULL, or info->struct_size is smaller
 * than the version-1 struct (nothing is written then beyond what struct_size allows). */
BERTKIT_API int bertkit_board_info(unsigned char index, struct bertkit_board_info* info);

/* Sets the line rate through the export that serves the connected board's family and
 * returns that export's result (1 success, 0 failure; bertkit_last_error_code tells why).
 * channel_or_pair: -1 every channel; 0 or 1 a channel pair on the pair boards (elsewhere
 * BERTKIT_ERROR_UNSUPPORTED). second_rate: the rate of channels 4-7 (5388) or of the
 * pair's second channel; 0 or less is rate itself; another rate on a board without a
 * second rate fails with BERTKIT_ERROR_UNSUPPORTED. clock_source: the export's source
 * (ignored by the families that take none). ppm: offset of the planned clock; nonzero
 * on a board whose clock the library does not plan fails with BERTKIT_ERROR_UNSUPPORTED.
 * A rate that is not a positive number fails with BERTKIT_ERROR_BAD_ARGUMENT. */
BERTKIT_API int bertkit_set_line_rate(unsigned char index, int channel_or_pair, double rate_gbps,
                                      double second_rate, int clock_source, double ppm);
/* The export calls the last bertkit_set_line_rate on `index` made, with their arguments
 * ("APILineRateConfigurationPPM(25.78125, 3125)", calls joined by "; "); "" when it made
 * none. Static text, valid until the next bertkit_set_line_rate on that index; never NULL. */
BERTKIT_API const char* bertkit_line_rate_call(unsigned char index);

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_EXT_H */
