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

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_EXT_H */
