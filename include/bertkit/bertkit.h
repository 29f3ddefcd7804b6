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

/* Channels and targets are 0..15 and TX reset groups 0..3; any other value fails with no
   traffic. Each setting is also recorded as a status item of the channel it programs. */

/* Sets the pattern code, option words and polarity flag of a channel's generator and
   checker (registers 527, 528, 536, 537). Result of the last write. */
BERTKIT_API int APISetPRBSPattern(unsigned char index, int channel, int pattern, int option1,
                                  int polarity, int option2);
/* Loads the 40-bit user pattern word (inverted when the channel's polarity asks for it).
   Result of the last write. */
BERTKIT_API int APISetTxUserPattern(unsigned char index, int channel, uint64_t pattern);
/* Reads the user pattern back: (reg 531 << 32) | (reg 530 << 16) | reg 529. 1. */
BERTKIT_API int APIGetTxUserPattern(unsigned char index, int channel, uint64_t* pattern);
/* Board type 5816: two 40-bit user pattern words, each sent as four 10-bit groups. */
BERTKIT_API int APISetTxUserPattern61M(unsigned char index, int channel, uint64_t word1,
                                       uint64_t word2);
/* PAM4 boards: two 64-bit user pattern words and a 32-bit word. */
BERTKIT_API int APISetTxUserPatternPAM(unsigned char index, int channel, uint64_t word1,
                                       uint64_t word2, uint32_t word3);
/* Sundra boards: two 64-bit user pattern words and a 16-bit tail; `reserved` is unused. */
BERTKIT_API int APISetTxUserPatternSundra(unsigned char index, int channel, uint64_t word1,
                                          uint64_t word2, void* reserved, int tail);
/* Loads a free-length PAM4 pattern into the PAM4 chip of the channel pair. `form` 1 =
   PAM4 symbol digits 0-3, 2 = hexadecimal digits, other = binary digits. At least 80 and
   at most 33120 bits. True when loaded; false (pattern left disabled) for an empty, too
   short or too long text or a character outside the form. */
BERTKIT_API bool APISetPAM4UserDefinedPattern(unsigned char index, int channel,
                                              const char* text, int form);
/* Reads (write = 0) or writes the 64-bit FPGA pattern data word (registers 72-75) of
   `target`. Nonzero when any of the four accesses succeeded. */
BERTKIT_API int APIFPGA_Pattern_Data(unsigned char index, int target, int write,
                                     uint64_t* data);
/* Reads the 16-bit FPGA pattern length (register 71) of `target`. */
BERTKIT_API int APIFPGA_Read_PatternLength(unsigned char index, int target, uint16_t* length);
/* Writes the low 16 bits of `length` to the FPGA pattern length of `target`. */
BERTKIT_API int APIFPGA_Write_PatternLength(unsigned char index, int target, int length);
/* Writes `value` to the channel's error-insertion register (523). */
BERTKIT_API int APIErrorInsertion(unsigned char index, int channel, int value);
/* The same function as APIErrorInsertion under a second name. */
BERTKIT_API int APIErrorInserationMode(unsigned char index, int channel, int value);
/* Sundrae error insertion: writes `preset`, then lowBit | (midField & 127) << 1 |
   (highField & 7) << 8 to register 523 of `target`. Result of the second write. */
BERTKIT_API int APIErrorInsertionSundrae(unsigned char index, int target, int lowBit,
                                         int midField, int highField, int preset);
/* Switches a channel's transmitter on (low byte of `on` is 1) or off. */
BERTKIT_API int APITXEnable(unsigned char index, int channel, int on);
/* Switches a channel's receiver on (low byte of `on` is 1) or off. */
BERTKIT_API int APIRXEnable(unsigned char index, int channel, int on);
/* Pulses the transmitter reset of targets 4*group .. 4*group+3. 1. */
BERTKIT_API int APITXReset(unsigned char index, int group);
/* Internal loopback on (`on` = 1) or off. 1 when any transaction succeeded. */
BERTKIT_API int APIEnableInternalLoopbcak(unsigned char index, int on);
/* Sends fifteen settings in one quick-settings frame (the index is a signed 32-bit value
   here). True when the frame was sent whole and a reply arrived. */
BERTKIT_API bool APIQuickSettings(int index, int value1, int value2, int value3, int value4,
                                  int value5, int value6, int value7, int value8, int value9,
                                  int value10, int value11, int value12, int value13,
                                  int value14, int value15);

/* ---- transmitter output and emphasis ---- */

/* ---- jitter and noise stress ---- */

/* ---- receiver settings and skew ---- */

/* ---- calibration persistence ---- */

/* ---- BER counting ---- */

/* Arrays marked "per channel" hold one element per channel of the board; channels and
   their targets are 0..15, any other fails with no traffic. */

/* Programs the BER gate (registers 0x301, 0x300 of targets 0 and 4). Last write's result. */
BERTKIT_API int APISetBERCounter(unsigned char index, uint32_t gate);
/* Starts (mode 1, after clearing), stops (mode 0) or sends `mode` as the command of the
   free-running counters of every channel. 1 when every write succeeded. */
BERTKIT_API int APIRealTimeBEREnable(unsigned char index, int mode);
/* The same for one channel selector (channel + 4 up to 16, 17..20 as is, above 20 20). */
BERTKIT_API int apiRealTimeBEREnableByChannel(unsigned char index, int channel, int mode);
/* The same for the channels of one module cage. */
BERTKIT_API int apiRealTimeBEREnableByQSFP(unsigned char index, int module, int mode);
/* Clears the free-running counters of one channel. */
BERTKIT_API int apiBERClearErrorCounters(unsigned char index, int channel);
/* Free-running counters per channel: counts = errors (64 bits on board type 5519, else
   48), times = elapsed milliseconds. 1 when every time read succeeded. */
BERTKIT_API int APIReadRealTimeBER(unsigned char index, uint64_t* counts, int* times);
/* Free-running counters per channel with the BER worked out: errors, whole seconds, and,
   when at least one second has elapsed, bits, error-free bits and BER (otherwise those
   three are left as they were). */
BERTKIT_API int apiReadRealTimeBERDetailed(unsigned char index, uint64_t* errors,
                                           uint32_t* seconds, uint64_t* bits,
                                           uint64_t* goodBits, double* ber);
/* Counters of each FEC group (1 group on 5126, 2 on 5208 and 5925, else 4; one element
   per group). 1 when every read succeeded. */
BERTKIT_API int APIReadRealTimeBER_FEC(unsigned char index, uint64_t* countsA,
                                       uint64_t* countsB, int* times);
/* Gated BER per channel over the last gate set: at most 1.0, not a number when nothing
   was compared. Result of the last read. */
BERTKIT_API int APIDoInstantBER(unsigned char index, double* ber);
/* The same, with counts per channel: words compared (per-channel boards) or errors. */
BERTKIT_API int apiDoInstantBERDetailed(unsigned char index, double* ber, int* counts);
/* Pattern lock of a channel: the value of register 0x21C (nonzero = locked), 0 when the
   read failed. */
BERTKIT_API int APIPRBSVerfication(unsigned char index, int channel);
/* The same operation as APIPRBSVerfication. */
BERTKIT_API int apiSyncPresent_noLOSync(unsigned char index, int channel);
/* Eye height of the fast-diamond probe in mV, truncated; nonzero when a signal with an
   open eye is present. */
BERTKIT_API int apiSignalPresent_noLOS(unsigned char index, int channel);
/* Places the detector's sampling point: phase code (low 7 bits written) and offset code
   (low 8 bits). 1 when the write succeeded. */
BERTKIT_API int APIChangeBERPhase(unsigned char index, int channel, int phase, int offset);
/* Places the sampling point in ps and mV, converted to codes at the channel's line rate.
   Board types 5816, 5853 and 5968 need the calibrated vertical step: 0 with no traffic
   while none is known. */
BERTKIT_API int APIChangeBERPhaseAndOffset_pS_mV(unsigned char index, int channel,
                                                 double picoseconds, double millivolts);
/* The eye-centre offset (in offset codes) found by the channel's last eye acquisition;
   no traffic. 0.0 for a channel outside 0..23. */
BERTKIT_API double APIGetPhaseShiftValue(unsigned char index, int channel);

/* ---- eye scan and eye measurements ---- */

/* Fast-diamond eye opening of a channel: *width in ps and *height in mV. 1; 0 with the
   outputs untouched on board types 5816, 5853 and 5968 while no calibrated vertical step
   is known. */
BERTKIT_API int APIFastDiamond(unsigned char index, int channel, double* width, double* height);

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
