/*
 * bertkit: C interface to networked bit-error-rate test instruments.
 *
 * Every function takes a device index first (0..31; the low 8 bits are used, except by
 * APIMonitor and APIQuickSettings, which take a signed 32-bit index) and performs one
 * operation on that entry of the library's device table. An index outside 0..31, a NULL
 * pointer where the function writes or reads caller memory, or a channel or target
 * outside the state the library keeps returns the function's failure value with no
 * traffic. Most functions return 1 for success and 0 for failure; "bool" results are one
 * byte. Calls on different indices may run on different threads at once; calls on one
 * index must not overlap.
 *
 * The instrument is reached over TCP port 6653; each exchange waits up to 100 s.
 */
#ifndef BERTKIT_BERTKIT_H
#define BERTKIT_BERTKIT_H

#include <stdbool.h>
#include <stdint.h>

#if defined(BERTKIT_BUILDING)
#define BERTKIT_API __attribute__((visibility("default")))
#else
#define BERTKIT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- connection and application ---- */

/* Opens the session to the instrument at dotted IPv4 `host` (port 6653), reads its board
   type, revisions and channel line rates. 1 when the session opened, else 0. */
BERTKIT_API int APIConnect(unsigned char index, const char* host);
/* Closes the session. 1 when the socket closed without error, else 0. */
BERTKIT_API int APIDisconnect(unsigned char index);
/* Sets the clock-profile directory, the bathtub/histogram and eye result directories (used
   as given, no separator added) and the two result-file switches. Always true. */
BERTKIT_API bool APIConfigureApplication(unsigned char index, const char* clock_dir,
                                         const char* bathtub_dir, const char* eye_dir,
                                         int save_bathtub_files, int save_eye_files);

/* ---- identity, revisions, board memory, monitor ---- */

/* Library revision (7301.0); takes no index and needs no connection. */
BERTKIT_API double APIGetAPIRev(void);
/* Reads the board-type code (register 20 of target 0); 0 when the read failed. */
BERTKIT_API int APIReadBoardID(unsigned char index);
/* Reads the 32-bit board serial number (registers 21 low, 22 high). */
BERTKIT_API int APIReadBoardSN(unsigned char index);
/* Writes the 32-bit board serial number. Always 1. */
BERTKIT_API int APIWriteBoardSN(unsigned char index, int serial);
/* Reads the 64-bit serial number; *valid = 1 when the extended serial is valid, else 0
   and *serial holds the 32-bit serial sign-extended. Always 1 (0 on a NULL pointer). */
BERTKIT_API int APIReadSerialNumber(unsigned char index, uint64_t* serial, int* valid);
/* Firmware revision: register 9 / 10. */
BERTKIT_API double APIReadFirmwareRevision(unsigned char index);
/* Raw temperature reading of register 16 of `target`; 0.0 when the read failed. */
BERTKIT_API double APITempRead(unsigned char index, int target);
/* Reads status item `item` of `channel` (a double kept in board memory) into *value.
   The index is a signed 32-bit value here. 1 when all 16 exchanges succeeded. */
BERTKIT_API int APIMonitor(int index, int channel, unsigned char item, double* value);
/* Writes status item `item` of `channel` as a double. 1 when all 16 exchanges succeeded. */
BERTKIT_API int APIWriteStatusToEEProm(unsigned char index, int channel, uint16_t item,
                                       double value);
/* Reads the 16-bit little-endian word at board-memory `address`. 1 on success. */
BERTKIT_API int APIReadEEPROMAddress(unsigned char index, uint32_t address, uint16_t* value);
/* Writes `value` converted to a double (8 bytes) at board-memory address..address+7.
   1 when all 16 exchanges succeeded. */
BERTKIT_API int APIWriteEEPROMAddress(unsigned char index, uint32_t address, uint16_t value);
/* Revision checks: each reads the board's revision registers into its outputs and returns
   1 when at least one read succeeded. */
BERTKIT_API int APICheckEQLRevision(unsigned char index, int* revision);
BERTKIT_API int APICheck61M_EQLHVRevision(unsigned char index, int* revision);
BERTKIT_API int APICheck61K_CleanJitRevision(unsigned char index, int* revision);
BERTKIT_API int APICheck61Mrv2_CleanJitRevision(unsigned char index, int* revision);
BERTKIT_API int APICheckRHX_Revision(unsigned char index, int* out1, int* out2, int* out3,
                                     int* out4);
BERTKIT_API int APICheck8WRevision(unsigned char index, int* out1, int* out2, int* out3,
                                   int* out4);
BERTKIT_API int APICheck5306Jit_Revision(unsigned char index, int* out1, int* out2);
BERTKIT_API int APICheck5306EVBRev(unsigned char index, int* revision);
BERTKIT_API int APICheck5306SundraeRev(unsigned char index, int* revision);
/* 1 when register 31 of target 0 reads 0xCAFE, else 0. */
BERTKIT_API int APICheckBertJitisATE(unsigned char index);

/* ---- raw register access ---- */

/* One 16-bit access of register `address` (0..2047) of `target` (0..15): write *value
   when `write` is nonzero, else read into *value. 1 on success. */
BERTKIT_API int APIAccessBoardRegister(unsigned char index, unsigned char write,
                                       uint16_t target, uint16_t address, uint16_t* value);

/* ---- line rate ---- */

/* ---- clock outputs, VCO, tuning, clock source ---- */

/* ---- calibration tables and conversions ---- */

/* ---- patterns and error insertion ---- */

/* ---- transmitter output and emphasis ---- */

/* ---- jitter and noise stress ---- */

/* ---- receiver settings and skew ---- */

/* ---- calibration persistence ---- */

/* ---- BER counting ---- */

/* ---- eye scan and eye measurements ---- */

/* ---- bathtubs and jitter ---- */

/* ---- eye mask ---- */

/* ---- PAM4 ---- */

/* ---- QSFP and QSFP-DD modules ---- */

/* ---- SFP and XFP modules ---- */

/* ---- supplies ---- */

/* ---- instrument network settings ---- */

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_H */
