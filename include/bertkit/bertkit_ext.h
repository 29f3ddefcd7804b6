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

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_EXT_H */
