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
 * -1 when the index is not connected, its board did not identify itself at connect
 * (bertkit_identified), or the index is outside 0..31. No traffic. */
BERTKIT_API int bertkit_channel_count(unsigned char index);
/* Why the last call on `index` failed, as a static NUL-terminated text ("connect
 * 127.0.0.5:6653: connection refused", "channel 18 outside the board's 16 (channels 0 to
 * 15)"); "" after a call that succeeded. Valid until the next call on that index; never
 * NULL. For an index outside 0..31 a fixed text says so. */
BERTKIT_API const char* bertkit_last_error(unsigned char index);
/* Line rate of `channel` in Gbit/s as the library holds it (read from the board at
 * connect, then what each line-rate configuration set), without traffic; -1.0 when the
 * index is not connected or not identified, or the channel is outside the board's channels. */
BERTKIT_API double bertkit_line_rate(unsigned char index, int channel);
/* The package version text, "MAJOR.MINOR.PATCH" as the macros above. */
BERTKIT_API const char* bertkit_version(void);

/* ---- The link: reply lengths and identity ---- */

/* Whether the board at `index` answered its identity reads (board type and revisions) at
 * the last APIConnect: 1 yes; 0 when it did not (APIConnect still returns 1 for the open
 * session, but no board type, channel map or line rate is kept: bertkit_channel_count and
 * bertkit_line_rate return -1) or when the index is not connected or outside 0..31. */
BERTKIT_API int bertkit_identified(unsigned char index);
/* The reply lengths the session of `index` knows, as NUL-terminated text in `text` (room
 * for `size` bytes; 160 always suffice): "register=3,write=3,memory=128,module=exact,
 * module-write=3,quick=?" with "?" for a kind not learned yet. Each kind is learned from
 * its first reply after connect and kept across reconnects to the same address. Returns
 * the length of the text, or -1 for a bad index, NULL text or a size too small. */
BERTKIT_API int bertkit_reply_lengths(unsigned char index, char* text, int size);
/* Gives device `index` the reply lengths of `text` in the same format (any subset of
 * register=N 3..1024, write=N, memory=N 128..1024, module=exact|+K|N, module-write=N,
 * quick=N; a kind left out or "?" is learned), for an instrument whose first replies may
 * arrive split; they apply at once and across connects. NULL goes back to the environment
 * variable BERTKIT_REPLY_LENGTHS (same format), which gives every index its lengths.
 * 1 on success, 0 for a bad index or text that does not parse (nothing changed). */
BERTKIT_API int bertkit_set_reply_lengths(unsigned char index, const char* text);

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_EXT_H */
