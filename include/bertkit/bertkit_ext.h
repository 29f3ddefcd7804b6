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

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_EXT_H */
