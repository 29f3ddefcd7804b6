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
 * The instrument is reached over TCP port 6653; each exchange waits up to 100 s
 * (bertkit_set_timeout of bertkit_ext.h changes it), signals do not extend the wait, and
 * once an exchange of a call has timed out the call's remaining exchanges fail at once, so
 * an instrument that stopped answering costs one time-out per call. A value read in a
 * failed exchange is the previous reply's; results that report data or state are then
 * their failure value.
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

/* Re-applies the settings stored on the board as status items: line rate and clock output
   of channel 0, then pattern, user pattern, output level, DFE value and emphasis (or skew
   and PM/AM stress, by board type) of the board's restored channels. Always 1. */
BERTKIT_API int APIRestoreAllConfig(unsigned char index);

/* ---- identity, revisions, board memory, monitor ---- */

/* Library revision (7301.0); takes no index and needs no connection. */
BERTKIT_API double APIGetAPIRev(void);
/* Reads the board-type code (register 20 of target 0); 0 when the read failed. */
BERTKIT_API int APIReadBoardID(unsigned char index);
/* Reads the 32-bit board serial number (registers 21 low, 22 high); 0 when a read failed. */
BERTKIT_API int APIReadBoardSN(unsigned char index);
/* Writes the 32-bit board serial number. Always 1. */
BERTKIT_API int APIWriteBoardSN(unsigned char index, int serial);
/* Reads the 64-bit serial number; *valid = 1 when the extended serial is valid, else 0
   and *serial holds the 32-bit serial sign-extended. 1 when every read succeeded, else 0
   (also on a NULL pointer). */
BERTKIT_API int APIReadSerialNumber(unsigned char index, uint64_t* serial, int* valid);
/* Firmware revision: register 9 / 10; 0.0 when the read failed. */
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
   1 when every read it made succeeded (a value from a failed read is not the board's). */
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
/* 1 when register 31 of target 0 reads 0xCAFE; 0 otherwise and when the read failed. */
BERTKIT_API int APICheckBertJitisATE(unsigned char index);

/* ---- raw register access ---- */

/* One 16-bit access of register `address` (0..2047) of `target` (0..15): write *value
   when `write` is nonzero, else read into *value. 1 on success. */
BERTKIT_API int APIAccessBoardRegister(unsigned char index, unsigned char write,
                                       uint16_t target, uint16_t address, uint16_t* value);

/* ---- line rate ---- */
/* Rates are in Gbit/s. Each configuration sets the clock, tells the firmware the rate,
   stores rate and clock source as status items and updates the library's per-channel
   rate, phase step and vertical step. A clock profile is read from the clock directory
   ("<dir><rate>.clk" or "<dir><rate1>_<rate2>.clk"); a missing or malformed profile
   applies nothing and makes the call return 0. Results are 1 when the last exchange
   succeeded, else 0, unless stated. */

/* Generic boards: the selector or short profile of `rate`; clock source `source`. */
BERTKIT_API int APILineRateConfiguration(unsigned char index, double rate, int source);
/* Planner boards: plans the Si5346 from 156.25 MHz for `rate` with the output frequency
   offset by `offset_hz` Hz, and writes it. 0 when the chip cannot make the rate. */
BERTKIT_API int APILineRateConfigurationPPM(unsigned char index, double rate, int offset_hz);
/* 5126, 5925 and similar boards: variable-length profile; a..h are the option flags, e
   the clock source. */
BERTKIT_API int APILineRateConfiguration_04(unsigned char index, double rate, int a, int b, int c,
                                            int d, int e, int f, int g, int h);
/* 5306 EVB revision 1: short profile; other boards: the rate as a rate index. */
BERTKIT_API int APILineRateConfiguration61EVB(unsigned char index, double rate, int source);
/* 5388: one pair profile for channels 0-3 at `rate1` and 4-7 at `rate2`. */
BERTKIT_API int APILineRateConfiguration_5388(unsigned char index, double rate1, double rate2);
/* 5413: the planner path of APILineRateConfigurationPPM with no offset. */
BERTKIT_API int APILineRateConfiguration_5413(unsigned char index, double rate);
/* 5413 QSFP-DD: no profile; rate band code and options to register 261. Returns the
   result of the final register 517 write. */
BERTKIT_API int APILineRateConfiguration_5413QDD(unsigned char index, double rate, int source,
                                                 int mode, int c, int d, int e, int f);
/* 5891: variable-length profile. */
BERTKIT_API int APILineRateConfiguration_5891(unsigned char index, double rate);
/* 5519: variable-length profile; e the clock source, f the input selection, v the
   secondary clock value. */
BERTKIT_API int APILineRateConfiguration_Sundrae(unsigned char index, double rate, int a, int b,
                                                 int c, int d, int e, int f, int v, int g,
                                                 int h);
/* Selector profile, then the rate in Mbit/s to register 517 of `target`. */
BERTKIT_API int APILineRateConfiguration_VCOCalibration(unsigned char index, double rate,
                                                        int target);
/* Tells the firmware the integer rate of `channel` (registers 519/520). */
BERTKIT_API int APISaveLineRatetoFW(unsigned char index, int channel, double rate);
/* The rate divider of `channel` at `rate`: from board memory on 5853 at 10.3125 and
   25.78125, else asked of the board. 0 when the exchanges failed. */
BERTKIT_API int APIReadAvogoDividerCalibration(unsigned char index, int channel, double rate);
/* Same function as APIReadAvogoDividerCalibration. */
BERTKIT_API int APIReadAvagoDividerCalibration(unsigned char index, int channel, double rate);
/* Stores a divider calibration `value` of `type` for 10.3125 or 25.78125 (else 0). */
BERTKIT_API int APISaveAvagoCalibrationSpecificRates(unsigned char index, int type, double rate,
                                                     double value);
/* Sets the equaliser's CTLE words for `rate` on `target`. */
BERTKIT_API int APISetAvagoCTLEvalue(unsigned char index, int target, double rate);
/* 8W (5968): variable-length profile, then the calibrated dividers of channels 0-3. */
BERTKIT_API int APILineRateConfigurationBert8W(unsigned char index, double rate, int source);
/* 8W variant: plans and stores the profile of `rate` itself ("BertOnly" header), then the
   dividers. *f receives the output frequency in MHz; the four values are the planner's
   inputs and outputs (PLL A in, F out, PLL B in, G out). */
BERTKIT_API int APIRHXLineRateConfigurationBert8W(unsigned char index, double rate, int source,
                                                  double* a, double* f, double* b, double* g);
/* 61M (5816): pair profile of channel pair `pair` (0 or 1), dividers as given. */
BERTKIT_API int APILineRateConfigurationBert61M(unsigned char index, int pair, double rate1,
                                                double rate2, int source, int divider1,
                                                int divider2);
/* 61Mrv2 (5853): pair profile and calibrated dividers; source 2: the fixed reference of
   choice `choice` (0 when there is no such choice) to every channel. */
BERTKIT_API int APILineRateConfigurationBert61Mrv2(unsigned char index, int pair, double rate1,
                                                   double rate2, int source, int choice);

/* ---- clock outputs, VCO, tuning, clock source ---- */
/* Clock output a x 4 + b stored as status item 2. Always 1. */
BERTKIT_API int APIClockOut(unsigned char index, int a, int b);
/* 61K clock output: mode t with words a and b. Always 1. */
BERTKIT_API int APIClockOut61K(unsigned char index, int t, int a, int b);
/* 61M clock output 0..3; 0 with nothing written for any other. */
BERTKIT_API int APIClockOut61M(unsigned char index, int output);
/* 8W clock output from channel 2's generator; `divide` 1..4 picks the period. */
BERTKIT_API int APIClockOut8w(unsigned char index, int a, int divide);
/* 5388 clock output. */
BERTKIT_API int APIClockOut5388(unsigned char index, int a, int b, int c, int d);
/* 5413 and 5661 clock output: mode t, value b to register 260 of target a. */
BERTKIT_API int APIClockOut5413(unsigned char index, int t, int a, int b);
/* 61Mrv2 clock output 0..3 (0 with nothing written for any other); `divide` 1..4 divides
   the rate through the calibrated divider and a pattern. */
BERTKIT_API int APIClockOut5853(unsigned char index, int output, int divide);
/* 5891 clock output a. */
BERTKIT_API int APIClockOut5891(unsigned char index, int a);
/* RHX rev B clock output. */
BERTKIT_API int APIClockOutRHXrevB(unsigned char index, int a, int b, int c);
/* Clock input selection a (register 259 of target 0). */
BERTKIT_API int APIRateClock(unsigned char index, int a);
/* Transmit clock at the rate / 8. Always 1. */
BERTKIT_API int APITXClockOut_RateOverEight(unsigned char index);
/* Writes (write != 0) or reads the FPGA clock output divider of `target`. */
BERTKIT_API int APIFPGA_Clk_Output_Divider(unsigned char index, int target, int write,
                                           uint16_t* value);
/* Sets the VCO to `frequency` MHz; the two ints are not read. OR of the write results. */
BERTKIT_API int APISetVCOFrequency(unsigned char index, double frequency, int unused1,
                                   int unused2);
/* Sets the VCO input frequency word. Always true. */
BERTKIT_API bool APISetVCOFrequencyIn(unsigned char index, double frequency);
/* Asks the VCO to lock on the last frequency word sent. */
BERTKIT_API int APIReadVCOLock(unsigned char index);
/* Coarse tuning of `target` (tuning mode 1). */
BERTKIT_API int APICoarseTuning(unsigned char index, int target);
/* Fine tuning of `target` (tuning mode 2). */
BERTKIT_API int APIFineTuning(unsigned char index, int target);
/* Continuous tuning of `target` (tuning mode 6). */
BERTKIT_API int APIContinuousTuning(unsigned char index, int target);
/* Halts the tuning of `target` (tuning mode 0). */
BERTKIT_API int APIHaltTuning(unsigned char index, int target);
/* Resets the FM calibration to the identity. Always 1. */
BERTKIT_API int APIClockSource_LoadDefaultCalibration(unsigned char index);

/* ---- calibration tables and conversions ---- */

/* Amplitude conversions of channel 0..3 at line rate `rate` (Gb/s) with the calibration
   tables of the device; a rate outside 1.0..30.5 gives 0. mV to a 6-bit step (0..63): */
BERTKIT_API double APIQV5306BEQLAmplitudeCalibration_MV_T0_Step(unsigned char index,
                                                                int channel, int mv,
                                                                double rate);
/* A 6-bit amplitude step to mV. */
BERTKIT_API double APIQV5306BEQLAmplitudeCalibration_Step_T0_MV(unsigned char index,
                                                                int channel, int step,
                                                                double rate);
/* mV to a high-voltage amplitude step (0..63). */
BERTKIT_API double APIQV5306BEQLAmplitudeHVCalibration_MV_T0_Step(unsigned char index,
                                                                  int channel, int mv,
                                                                  double rate);
/* A high-voltage amplitude step to mV. */
BERTKIT_API double APIQV5306BEQLAmplitudeHVCalibration_Step_T0_MV(unsigned char index,
                                                                  int channel, int step,
                                                                  double rate);
/* Stores the low byte of `value` as the receiver connection status of channel 0..7 (no
   traffic); returns the channel. */
BERTKIT_API int APISetAvagoRxConnectionStatus(unsigned char index, int channel, int value);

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
/* Reads the user pattern back: (reg 531 << 32) | (reg 530 << 16) | reg 529. 1 when the
   three reads succeeded. */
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
   at most 33120 bits. True when loaded (every exchange of the load succeeded); false
   (pattern left disabled) for an empty, too short or too long text or a character outside
   the form, and when an exchange failed. */
BERTKIT_API bool APISetPAM4UserDefinedPattern(unsigned char index, int channel,
                                              const char* text, int form);
/* Reads (write = 0) or writes the 64-bit FPGA pattern data word (registers 72-75) of
   `target`. A write: nonzero when any of the four accesses succeeded; a read: nonzero when
   all four did (a word with a part from a failed read is not the board's). */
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

/* Settings that take a double (level, amplitude, frequency, dB) fail with no traffic when
   it is not a finite number; a code outside its register's range is written as the
   range's end. */

/* Sets the output level of a channel through the board's output calibration (register
   526, the amplitude modulator's 1024, or the equaliser amplifier). Result of the last
   write. */
BERTKIT_API int APIOutputLevel(unsigned char index, int channel, double level);
/* Output-driver boards: driver setting 0..3 (50, 100, 150, 200) to register 552; 0 on
   other boards. */
BERTKIT_API int APICML_OutputDriver(unsigned char index, int channel, double setting);
/* 527w board: the high-voltage amplifier's level and its two settings (registers 54-56 of
   target 0). 1 when any of the three writes succeeded. */
BERTKIT_API int APIQV527wHVAmpltiude(unsigned char index, double level, double setting54,
                                     double setting55);
/* Main tap of a channel (register 552, 554 on board type 5519). */
BERTKIT_API int APIMainTap(unsigned char index, int channel, int value);
/* Pre-emphasis 0..100 (-1000..1000 on 5519 and 5661; otherwise 0, nothing sent). */
BERTKIT_API int APIPreEmphasis(unsigned char index, int channel, int value);
/* Post-emphasis, the same ranges. */
BERTKIT_API int APIPostEmphasis(unsigned char index, int channel, int value);
/* Peaking enable of `target` (register 556): `value` | 1 when the write succeeded, else 0. */
BERTKIT_API int APIVPeakEnable(unsigned char index, int target, int value);
/* External attenuator of a channel in dB: stores and returns the factor 10^(dB/20) used by
   the eye measurements (no traffic); 0.0 for a dB that is not a finite number. */
BERTKIT_API double APISetAttenuator(unsigned char index, int channel, double db);

/* ---- jitter and noise stress ---- */

/* Switches (1 on, anything else off): SJ/RJ/BUJ stress enable (register 1025). */
BERTKIT_API int APIEnableSJRJBUJ(unsigned char index, int channel, int on);
/* PM SJ on (the recorded SJ amplitude to register 1028) or off (0). */
BERTKIT_API int APIPMEnable(unsigned char index, int channel, int on);
/* PM random jitter on or off (register 1030); clears the recorded PMRJ amplitude. */
BERTKIT_API int APIPMRJEnable(unsigned char index, int channel, int on);
/* Amplitude modulator on or off (register 1032). */
BERTKIT_API int APIAMEnable(unsigned char index, int channel, int on);
/* Bounded uncorrelated jitter on or off (register 1049). */
BERTKIT_API int APIEnableBUJ(unsigned char index, int channel, int on);
/* FM enable (register 1037, 1041 on the FM board) = `value`. */
BERTKIT_API int APIEnable_DisableFM(unsigned char index, int value);
/* PM frequency in MHz, 0..100 (0..500 on board type 5487 with JitRevision 12); else 0. */
BERTKIT_API int APISetPMFrequency(unsigned char index, int channel, double mhz);
/* FM frequency in MHz (registers 1038/1039 in Hz). 1 when either write succeeded. */
BERTKIT_API int APISetFMFrequency(unsigned char index, double mhz);
/* BUJ frequency value of a channel (register 1050); result of recording it. */
BERTKIT_API int APISetBUJfreq(unsigned char index, int channel, int value);
/* PM SJ amplitude: through the SJ calibration once optimised, else a raw code 0..4095. */
BERTKIT_API int APIPMSJAmplitude(unsigned char index, int channel, double amplitude);
/* PM random-jitter amplitude, calibrated or raw like the SJ amplitude. */
BERTKIT_API int APIPMRJAmplitude(unsigned char index, int channel, double amplitude);
/* AM random-jitter amplitude code 0..4095 (0 is sent as 1). */
BERTKIT_API int APIAMRJAmplitude(unsigned char index, int channel, double amplitude);
/* BUJ amplitude, through the BUJ calibration of band `band` once optimised, else raw. */
BERTKIT_API int APISetBUJamplitude(unsigned char index, int channel, int amplitude, int band);
/* FM amplitude (FM board only), calibrated when the FM calibration is enabled. */
BERTKIT_API void APISetFMAmplitude(unsigned char index, double amplitude);
/* Loads a channel's SJ calibration from board memory and fills 10 pairs of optimisation
   values; returns the calibration state (2 = calibrated, -1 unreadable). 0 when a
   board-memory read failed: the state, the optimised flag, the tables and the pairs are
   then left as they were (this also holds for PMRJ, BUJ and FM below). */
BERTKIT_API int APIOptimizedSJ(unsigned char index, int channel, double* pairs);
/* The same for the PM random-jitter calibration (10 pairs). */
BERTKIT_API int APIOptimizedPMRJ(unsigned char index, int channel, double* pairs);
/* The same for the BUJ calibration (5 pairs). */
BERTKIT_API int APIOptimizedBUJ(unsigned char index, int channel, double* pairs);
/* Back to the raw SJ conversion. 1. */
BERTKIT_API int APIUnOptimizedSJ(unsigned char index, int channel);
/* Back to the raw PMRJ conversion. 1. */
BERTKIT_API int APIUnOptimizedPMRJ(unsigned char index, int channel);
/* Back to the raw BUJ conversion. 1. */
BERTKIT_API int APIUnOptimizedBUJ(unsigned char index, int channel);
/* Loads the FM calibration (7 pairs) and enables it; returns the FM calibration mode; 0
   when a read failed (nothing changed, the calibration not enabled). */
BERTKIT_API int APIEnableFMFrequencyCalibration(unsigned char index, double* pairs);
/* Disables the FM calibration. 1. */
BERTKIT_API int APIDisableFMFrequencyCalibration(unsigned char index);
/* Dynamic-stresser parameters; mode 1 on, 0 off (then mode | 1, or 0 when the mode write
   failed), any other mode returned as given without switching. */
BERTKIT_API unsigned char APIEnableDynamicStressers(unsigned char index, int p1, int p2,
                                                    int p3, int mode);
/* Loads the 36-entry dynamic-stresser table (12 entries on targets 0, 1, 2). 1. */
BERTKIT_API int APILoadDynamicStressers(unsigned char index, const int* values);

/* ---- receiver settings and skew ---- */

/* DFE enable of a channel (register 541, pulsed to 1 first). */
BERTKIT_API int apiDFEEnable(unsigned char index, int channel, int value);
/* DFE value of a channel (register 542). */
BERTKIT_API int APIDFESetValue(unsigned char index, int channel, int value);
/* Reads equaliser register `reg` of `target` into *value. 1 when both exchanges did. */
BERTKIT_API int APIReadEqualizerRegister(unsigned char index, int target, int reg, int* value);
/* Writes equaliser register `reg` of `target`. 1 when both exchanges succeeded. */
BERTKIT_API int APIWriteEqualizerRegister(unsigned char index, int target, int reg, int value);
/* Reads the CDR loop bandwidth (0..31) of group 0..3 into *value. */
BERTKIT_API int apiCDR_GetLBW(unsigned char index, int group, int* value);
/* CDR loop bandwidth (limited to 31) of the four targets of group 0..3; 1 when all took it. */
BERTKIT_API int apiCDR_SetLBW(unsigned char index, int group, int bandwidth);
/* Phase skew code of a channel (register 1029). */
BERTKIT_API int APIPhaseSkew(unsigned char index, int channel, double skew);
/* Skew conversion at the channel's line rate: UI to a skew code (direction nonzero) or a
   code to UI (direction 0); 0 without a line rate. */
BERTKIT_API double APISkewCalibration(unsigned char index, int channel, int direction,
                                      double value);
/* The optimised skew value of the board (0.22 or 0.65); no traffic. */
BERTKIT_API double APIGetSkewOptimizedValue(unsigned char index);

/* ---- calibration persistence ---- */

/* Saves take effect at the next load; true (1) only when every double was written. */

/* Saves one output-calibration table of a channel (5 or 6 doubles) in board memory. */
BERTKIT_API bool APISaveCalibrationValues(unsigned char index, int channel, int table,
                                          const double* values);
/* Saves a channel's PMRJ calibration: state and 70 doubles (10 bands of 7). */
BERTKIT_API bool APISavePMRJCalibrationValues(unsigned char index, int channel, double state,
                                              const double* values);
/* Saves a channel's SJ calibration: state and 70 doubles. */
BERTKIT_API bool APISaveSJCalibrationValues(unsigned char index, int channel, double state,
                                            const double* values);
/* Saves a channel's BUJ calibration: state and 35 doubles (5 bands of 7). */
BERTKIT_API int APISaveBUJCalibrationValues(unsigned char index, int channel, double state,
                                            const double* values);
/* Saves the FM calibration: mode and 49 doubles (7 bands of 7). */
BERTKIT_API int APISaveFMCalibrationValues(unsigned char index, double mode,
                                           const double* values);
/* Copies the output calibration of every channel to `values` (reloading it first except
   on the output-driver boards); the reserved arguments are unused. 1. */
BERTKIT_API int APIReadCalibrationValues(unsigned char index, double* values, void* reserved1,
                                         void* reserved2);
/* Loads the output calibration stored on the board (also done at connect). 1. */
BERTKIT_API int APILoadCalibrationValue(unsigned char index);
/* Installs identity output conversions in the device (board memory unchanged). 1. */
BERTKIT_API int APILoadDefaultCalibration(unsigned char index);

/* ---- BER counting ---- */

/* Arrays marked "per channel" hold one element per channel of the board: the call writes
   bertkit_channel_count(index) elements (bertkit_ext.h; 24 on board type 5661), so size
   them from it. Where a function takes a channel, channels and their targets are 0..15
   and any other fails with no traffic, except apiRealTimeBEREnableByChannel and
   apiBERClearErrorCounters, which pass any channel on as a counter selector as they
   describe. */

/* Programs the BER gate (registers 0x301, 0x300 of targets 0 and 4). Last write's result. */
BERTKIT_API int APISetBERCounter(unsigned char index, uint32_t gate);
/* Starts (mode 1, after clearing), stops (mode 0) or sends `mode` as the command of the
   free-running counters of every channel. 1 when every write succeeded. */
BERTKIT_API int APIRealTimeBEREnable(unsigned char index, int mode);
/* The same for one channel selector (channel + 4 up to 16, 17..20 as is, above 20 20). */
BERTKIT_API int apiRealTimeBEREnableByChannel(unsigned char index, int channel, int mode);
/* The same for the channels of one module cage. */
BERTKIT_API int apiRealTimeBEREnableByQSFP(unsigned char index, int module, int mode);
/* Clears the free-running counters of one channel: the selector channel + 4 up to 16,
   17..19 as is, above 19 20 (16 bits) goes to the clear register; no channel is refused. */
BERTKIT_API int apiBERClearErrorCounters(unsigned char index, int channel);
/* Free-running counters per channel (writes bertkit_channel_count elements to each array):
   counts = errors (64 bits on board type 5519, else 48), times = elapsed milliseconds.
   1 when every time read succeeded. */
BERTKIT_API int APIReadRealTimeBER(unsigned char index, uint64_t* counts, int* times);
/* Free-running counters per channel with the BER worked out (writes
   bertkit_channel_count elements to each array): errors, whole seconds, and, when at
   least one second has elapsed, bits, error-free bits and BER (otherwise those three are
   left as they were). */
BERTKIT_API int apiReadRealTimeBERDetailed(unsigned char index, uint64_t* errors,
                                           uint32_t* seconds, uint64_t* bits,
                                           uint64_t* goodBits, double* ber);
/* Counters of each FEC group (1 group on 5126, 2 on 5208 and 5925, else 4; one element
   per group). 1 when every read succeeded. */
BERTKIT_API int APIReadRealTimeBER_FEC(unsigned char index, uint64_t* countsA,
                                       uint64_t* countsB, int* times);
/* Gated BER per channel over the last gate set (writes bertkit_channel_count elements):
   at most 1.0, not a number when nothing was compared. Result of the last read. */
BERTKIT_API int APIDoInstantBER(unsigned char index, double* ber);
/* The same, with counts per channel (bertkit_channel_count elements in each array):
   words compared (per-channel boards) or errors. */
BERTKIT_API int apiDoInstantBERDetailed(unsigned char index, double* ber, int* counts);
/* Pattern lock of a channel: the value of register 0x21C (nonzero = locked), 0 when the
   read failed. */
BERTKIT_API int APIPRBSVerfication(unsigned char index, int channel);
/* The same operation as APIPRBSVerfication. */
BERTKIT_API int apiSyncPresent_noLOSync(unsigned char index, int channel);
/* Eye height of the fast-diamond probe in mV, truncated; nonzero when a signal with an
   open eye is present; 0 when the probe's exchanges failed. */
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

/* Fast-diamond eye opening of a channel: *width in ps and *height in mV. 1 when the
   probe's exchanges succeeded, else 0; 0 with the outputs untouched on board types 5816,
   5853 and 5968 while no calibrated vertical step is known. */
BERTKIT_API int APIFastDiamond(unsigned char index, int channel, double* width, double* height);
/* Eye scan of one channel into X (ps), Y (mV), Z (error ratio): 256 x 128 points on most
   boards, 256 x 64 on 5816/5853/5968; then moves the sampling point to the eye's vertical
   centre. 1; 0 when no eye is open (Z = 1 everywhere) or the scan could not be made. */
BERTKIT_API int APIGetEye(unsigned char index, int channel, double* X, double* Y, double* Z);
/* One column of a parallel eye scan of channels 0..3 (enable[j] = 1 scans channel j) into
   4 blocks of 256 x 128 (or 256 x 64) points; call for every column in turn. 1; 0 for a
   column outside the grid or when an exchange failed. */
BERTKIT_API int APIGetEyeparallel(unsigned char index, int* enable, int column, double* X,
                                  double* Y, double* Z);
/* mV per row of the channel's last eye scan on 5816/5853/5968 into *scale (1); other
   boards leave *scale untouched (0). */
BERTKIT_API int APIGetEyeScale(unsigned char index, int channel, double* scale);
/* Eye opening of the channel's last scan where Z is below threshold: left/right edge (ps
   from the centre), bottom/top (mV). 1; 0 (all -1) before any scan or for no opening. */
BERTKIT_API int APIGetEyeMeasurements(unsigned char index, int channel, double threshold,
                                      double* left, double* right, double* bottom, double* top);
/* PAM4 inner eye level of a channel (register 0x202), also stored as status item 31.
   Status of the register write. */
BERTKIT_API int APIInnerEyeLevel(unsigned char index, int channel, int level);
/* PAM4 outer eye level (register 0x22A, 0x22B on 5519), stored as status item 50. */
BERTKIT_API int APIOutterEyeLevel(unsigned char index, int channel, int level);
/* Deep system loopback on (bit 0 of register 0x201 of target 1). Status of the write. */
BERTKIT_API int APIEnable_Deep_System_Loopback_GB2(unsigned char index);
/* Deep system loopback off. */
BERTKIT_API int APIDisable_Deep_System_Loopback_GB2(unsigned char index);
/* Vertical offset code (low 8 bits) of the channel's bathtub scans. 1 when written. */
BERTKIT_API int APIBathTubVerticalOffset(unsigned char index, int channel, int code);
/* The same in mV, converted with the channel's vertical step. */
BERTKIT_API int APIBathTubVerticalOffset_mv(unsigned char index, int channel, double millivolts);
/* Eye width (ps) at `ber`: the unit interval less the fitted horizontal model's total
   jitter, else from the stored bathtub's crossings. 0 with *width = -1 when a crossing is
   missing. */
BERTKIT_API int APICalculateDeep_EyeWidth(unsigned char index, int channel, double ber,
                                          double* width);
/* Eye height (mV) at `ber`: the fitted vertical model's span less its closure, else from the
   stored vertical bathtub's crossings. 0 with *height = -1 when a crossing is missing. */
BERTKIT_API int APICalculateDeep_eyeHeight(unsigned char index, int channel, double ber,
                                           double* height);

/* ---- bathtubs and jitter ---- */

/* Channels address targets 0..15 (after the channel rules of the board); any other fails
   with no traffic. Bathtub BERs come from the instrument's counts; abscissae are phase
   points x the phase step (ps) or offset codes x the vertical step (mV). */

/* Horizontal bathtub of a channel into ps[], ber[] (129 entries each): 128 points (64 on
   board types 5816, 5853, 5968), checked, cleaned and kept for the fit; a "BathTub_" file
   when switched on. 1; also 1 with nothing read when the pattern is not locked; 0 when the
   file cannot be created or the instrument did not answer. */
BERTKIT_API int APIGetBathTub(unsigned char index, int channel, double* ps, double* ber);
/* Bathtubs of the channels with enable[j] = 1 (j = 0..3) in one request: channel j's 64
   points at ps/ber[64 j ..] when several are enabled, else at [0..63] (256 entries each). 1. */
BERTKIT_API int APIGetBathTubparallel(unsigned char index, const int* enable, double* ps,
                                      double* ber);
/* Full-sweep bathtub (129 points) at BER gate `gate`; b and c go to the instrument as they
   are. 0 when the pattern is not locked or the file cannot be created, else 1. */
BERTKIT_API int APIGetFullSweepBathTub(unsigned char index, int channel, uint32_t gate,
                                       unsigned char b, unsigned char c, double* ps, double* ber);
/* Vertical bathtub (256 points, mV and BER) at phase column `column`. 0 when the pattern is
   not locked or the file cannot be created, else 1. */
BERTKIT_API int APIGetVBathTub(unsigned char index, int channel, unsigned char column, double* mv,
                               double* ber);
/* Fits the dual-Dirac model to the caller's horizontal bathtub in x[], ber[] (1024 entries
   each), which receive the model's curve down to 1e-15. 1 when fitted; else 0 with the
   stored points (or, when the fit itself fails, the arrays as they were). */
BERTKIT_API int APICalculateBathtubDualDirac(unsigned char index, int channel, double* x,
                                             double* ber);
/* The same for a vertical bathtub (255 points, mV). */
BERTKIT_API int APICalculateVerticalBathtubDualDirac(unsigned char index, int channel, double* x,
                                                     double* ber);
/* Total jitter (ps) at `ber`: from the fitted model at or below 1e-4, else from the stored
   bathtub's crossings. 0 with *jitter = -1 when a crossing is missing. */
BERTKIT_API int APICalculateJitter(unsigned char index, int channel, double ber, double* jitter);
/* Vertical closure (mV) at `ber`, as APICalculateJitter for the vertical bathtub. */
BERTKIT_API int APICalculateVerticalJitter(unsigned char index, int channel, double ber,
                                           double* closure);
/* DJ and RJ (rms) of the channel's last horizontal fit, ps; 0 and 0 before any fit. 1. */
BERTKIT_API int APIReadRJDJ(unsigned char index, int channel, double* dj, double* rj);
/* DJ and RJ of the channel's last vertical fit, mV. 1. */
BERTKIT_API int APIReadVerticalRJDJ(unsigned char index, int channel, double* dj, double* rj);

/* ---- eye mask ---- */

/* Points of the channel's last eye that violate the mask (P1-P13 in ps and mV: left vertex
   x, inner left x, inner right x, right vertex x, left break x, right break x, middle y,
   bottom y, top y, lower limit y, upper limit y, lower break y, upper break y). */
BERTKIT_API int64_t APICalculateMaskMeasurements(unsigned char index, int channel, double P1,
                                                 double P2, double P3, double P4, double P5,
                                                 double P6, double P7, double P8, double P9,
                                                 double P10, double P11, double P12,
                                                 double P13);

/* ---- PAM4 ---- */

/* PAM4 level histogram of a channel: 160 bins, levels[k] = k / 16 - 5. 1; 0 when the read
   failed or the enabled histogram file could not be created. */
BERTKIT_API int APIGetPam4Histogram(unsigned char index, int channel, double* levels,
                                    double* counts);
/* PAM4 signal-to-noise ratio of a channel in dB. Status of the register read. */
BERTKIT_API int APIGetPam4SignalToNoiseRatio(unsigned char index, int channel, double* snr);

/* ---- QSFP and QSFP-DD modules ---- */

/* A port is a cage's register target (0..15; larger numbers lose their high bits on the
   wire). Module memory is reached through the cage bridge: register 34 takes the module
   byte address, register 35 moves the data byte. Monitors store word / 256 (also after a
   failed read, from the previous reply) and return 1 when the read succeeded; their result
   is kept as the device's module status. A NULL pointer returns 0 / false with no
   traffic; a NULL buffer is accepted only where no byte would pass through it. */

/* Writes `value` to module byte `address` of `port`. 1 when both writes succeeded. */
BERTKIT_API int APIQSFP_SetRegister(unsigned char index, int port, uint16_t address,
                                    uint16_t value);
/* Reads module byte `address` of `port` into *value. 1 when both transactions succeeded. */
BERTKIT_API int APIQSFP_GetRegister(unsigned char index, int port, uint16_t address,
                                    uint16_t* value);
/* Module-bus block read: `count` bytes into data[0..count-1]; `param1` and `param2` go to
   the board unchanged (the simulator reads them as cage port and first module byte).
   true when the exchange succeeded. */
BERTKIT_API bool APIQSFP_Block_Read(unsigned char index, unsigned char param1,
                                    unsigned char count, unsigned char param2,
                                    unsigned char* data);
/* Module-bus block write of data[0..count-1]; at most 119 bytes reach the board.
   true when the exchange succeeded. */
BERTKIT_API bool APIQSFP_Block_Write(unsigned char index, unsigned char param1,
                                     unsigned char count, unsigned char param2,
                                     const unsigned char* data);
/* Cage VCC, VCC-TX and VCC-RX voltages (registers 39, 40, 41). */
BERTKIT_API int APIQSFP_GetVCC(unsigned char index, int port, double* volts);
BERTKIT_API int APIQSFP_Get_VCCTX(unsigned char index, int port, double* volts);
BERTKIT_API int APIQSFP_Get_VCCRX(unsigned char index, int port, double* volts);
/* Transmitter and receiver currents (registers 37, 38) and the 3.3 V supply current
   (register 36). */
BERTKIT_API int APIQSFP_Get_TX_Current(unsigned char index, int port, double* current);
BERTKIT_API int APIQSFP_Get_RX_Current(unsigned char index, int port, double* current);
BERTKIT_API int APIQSFP_P3V3_Current_Monitor(unsigned char index, int port, double* current);
/* Module temperature bytes 22 (high) and 23 (low) as one unsigned, unscaled number
   (256 x byte 22 + byte 23). Returns 1 when the second byte's read succeeded. */
BERTKIT_API int APIQSFP_Get_temperature(unsigned char index, int port, double* raw);
/* Writes the power class setting (register 48). true when the write succeeded. */
BERTKIT_API bool APIQSFP_SetPower(unsigned char index, int port, uint16_t value);
/* *present = 1 when the module present line (register 43) is nonzero, else 0.
   1 when the read succeeded. APIQDD_MODPRS is the same function. */
BERTKIT_API int APIQSFP_MODPRS(unsigned char index, int port, unsigned char* present);
BERTKIT_API int APIQDD_MODPRS(unsigned char index, int port, unsigned char* present);
/* *asserted = 1 when the interrupt line (register 46) is nonzero, else 0.
   1 when the read succeeded. APIQDD_IntL is the same function. */
BERTKIT_API int APIQSFP_IntL(unsigned char index, int port, unsigned char* asserted);
BERTKIT_API int APIQDD_IntL(unsigned char index, int port, unsigned char* asserted);
/* Line setters: write 1 to the line's register when `flag` is 1, else 0 (2 writes 0).
   true when the write succeeded. Reset: register 44; module select: register 45 (also
   clears the module status first); low-power mode: register 47. The APIQDD_ names are the
   same functions. */
BERTKIT_API bool APIQSFP_RESET(unsigned char index, int port, unsigned char flag);
BERTKIT_API bool APIQDD_RESET(unsigned char index, int port, unsigned char flag);
BERTKIT_API bool APIQSFP_MODSEL(unsigned char index, int port, unsigned char flag);
BERTKIT_API bool APIQDD_MODSEL(unsigned char index, int port, unsigned char flag);
BERTKIT_API bool APIQSFP_LPMODE(unsigned char index, int port, unsigned char flag);
BERTKIT_API bool APIQDD_LPMODE(unsigned char index, int port, unsigned char flag);
/* QSFP-DD cage VCC, VCC-TX and VCC-RX voltages (registers 39, 40, 41). */
BERTKIT_API int APIQDD_GetVCC(unsigned char index, int port, double* volts);
BERTKIT_API int APIQDD_GetVCCTX(unsigned char index, int port, double* volts);
BERTKIT_API int APIQDD_GetVCCRX(unsigned char index, int port, double* volts);
/* QSFP-DD VCC, VCC-TX and VCC-RX currents (registers 36, 37, 38). */
BERTKIT_API int APIQDD_GetCurrentVCC(unsigned char index, int port, double* current);
BERTKIT_API int APIQDD_GetCurrentVCCTX(unsigned char index, int port, double* current);
BERTKIT_API int APIQDD_GetCurrentVCCRX(unsigned char index, int port, double* current);
/* Cage current sense (register 54) and voltage sense (register 55). */
BERTKIT_API int APIQDD_GetCurrent_sens(unsigned char index, int port, double* current);
BERTKIT_API int APIQDD_GetVolt_sens(unsigned char index, int port, double* volts);
/* CMIS page select: writes `page` to module byte 127. true when the data write succeeded. */
BERTKIT_API bool APIQDD_PageSelect(unsigned char index, int port, unsigned char page);
/* CMIS bank select: writes `bank` to module byte 126. true when the data write succeeded. */
BERTKIT_API bool APIQDD_BankSelect(unsigned char index, int port, unsigned char bank);
/* Reads module byte `address` into *value. For address >= 128 it first selects `page`,
   and `bank` when the page is 0x10..0x1F; lower-memory reads select nothing.
   Returns the module status: 1 when the data read succeeded. */
BERTKIT_API int APIQDD_ReadI2C(unsigned char index, int port, uint16_t address,
                               unsigned char page, unsigned char bank, unsigned char* value);
/* Writes `value` to module byte `address`. For address < 128 it first selects page 0 and
   bank 0; otherwise `page`, and `bank` for pages 0x10..0x1F. true when the data write
   succeeded. */
BERTKIT_API bool APIQDD_WriteI2C(unsigned char index, int port, uint16_t address,
                                 unsigned char page, unsigned char bank, unsigned char value);
/* Reads `length` module bytes from `start` on into data[0..length-1], selecting as
   APIQDD_ReadI2C does. Returns the module status of the last byte read; a length of 0 or
   less reads nothing and returns the previous module status. */
BERTKIT_API int APIQDD_ReadI2CBlock(unsigned char index, int port, uint16_t start,
                                    unsigned char page, unsigned char bank, int length,
                                    unsigned char* data);
/* Writes data[0..length-1] to module bytes from `start` on, selecting as APIQDD_WriteI2C
   does. Returns the module status of the last byte written; a length of 0 or less writes
   only the selection and returns the previous module status. */
BERTKIT_API bool APIQDD_WriteI2CBlock(unsigned char index, int port, uint16_t start,
                                      unsigned char page, unsigned char bank, int length,
                                      const unsigned char* data);
/* Hands the cages' two-wire bus to an external master (flag != 0) or to the board
   (flag 0): register 63 of target 0. true when the write succeeded. */
BERTKIT_API bool apiSetQsfpI2cControlExternal(unsigned char index, unsigned char flag);

/* ---- SFP and XFP modules ---- */

/* SFP cages. `port` is the cage's register target (ports above 15 lose their high bits);
   on board type 5968 the single SFP cage is reached through registers 31-42 of target 0
   (the rate-select status and current-sense reads still use `port`). Each operation has an
   underscore form taking every argument and a short form for port 0 and two-wire device
   address 0xA2. Results that say "status" are also kept as the device's module status. */
/* Reads the cage's two-wire device-address register into *address. Status: read succeeded. */
BERTKIT_API int APISFP_Read_SlaveAddress(unsigned char index, int* address, int port);
BERTKIT_API int APISFP_ReadSlaveAddress(unsigned char index, int* address);
/* Writes the cage's two-wire device-address register. Status: write succeeded. */
BERTKIT_API bool APISFP_Set_SlaveAddress(unsigned char index, uint16_t address, int port);
BERTKIT_API bool APISFP_SetSlaveAddress(unsigned char index, uint16_t address);
/* Writes `value` to module register `reg` of two-wire device `device` (0xA0 identity, 0xA2
   diagnostics): device address, register address, then data. Status: all three writes. */
BERTKIT_API int APISFP_Set_Register(unsigned char index, int port, uint16_t reg,
                                    uint16_t device, uint16_t value);
BERTKIT_API int APISFP_SetRegister(unsigned char index, uint16_t reg, uint16_t value);
/* Reads module register `reg` of two-wire device `device` into *value (the data register's
   word). Status: both writes and the read succeeded. */
BERTKIT_API int APISFP_Get_Register(unsigned char index, int port, uint16_t reg,
                                    uint16_t device, uint16_t* value);
BERTKIT_API int APISFP_GetRegister(unsigned char index, uint16_t reg, uint16_t* value);
/* Transmitter-fault line: true when it reads nonzero; false when the read failed. */
BERTKIT_API bool APISFP_TX_FaultStatus(unsigned char index, int port);
BERTKIT_API bool APISFP_TXFaultStatus(unsigned char index);
/* Receiver loss-of-signal line: true when it reads nonzero; false when the read failed. */
BERTKIT_API bool APISFP_RX_LOSStatus(unsigned char index, int port);
BERTKIT_API bool APISFP_RXLOSStatus(unsigned char index);
/* Writes the transmitter-disable line (1 = disabled). Status: write succeeded. */
BERTKIT_API bool APISFP_TX_Disable(unsigned char index, uint16_t value, int port);
BERTKIT_API bool APISFP_TXDisable(unsigned char index, uint16_t value);
/* Transmitter-disable line: true when it reads anything but 1 (disabled); false when the
   read failed. */
BERTKIT_API bool APISFP_TX_DisableStatus(unsigned char index, int port);
/* Module-present line (it reads 1 when the cage is empty): true when it reads anything
   but 1; false when the read failed. */
BERTKIT_API bool APISFP_Module_Present(unsigned char index, int port);
BERTKIT_API bool APISFP_ModulePresent(unsigned char index);
/* Writes the RS0 / RS1 rate-select line. Status: write succeeded. */
BERTKIT_API bool APISFP_RS0_RateSelect(unsigned char index, uint16_t value, int port);
BERTKIT_API bool APISFP_RS0RateSelect(unsigned char index, uint16_t value);
BERTKIT_API bool APISFP_RS1_RateSelect(unsigned char index, uint16_t value, int port);
BERTKIT_API bool APISFP_RS1RateSelect(unsigned char index, uint16_t value);
/* RS0 / RS1 rate-select line of `port` (on every board type): true when it reads nonzero;
   false when the read failed. */
BERTKIT_API bool APISFP_RS0_RateStatus(unsigned char index, int port);
BERTKIT_API bool APISFP_RS1_RateStatus(unsigned char index, int port);
/* Board type 5968 only: cage temperature (register 40 / 256) into *value. Status: read
   succeeded; other board types return 0 with no traffic and *value untouched. The int
   argument of the underscore form is not used. */
BERTKIT_API int APISFP_Get_Temperature(unsigned char index, int unused, double* value);
BERTKIT_API int APISFP_GetTemperature(unsigned char index, double* value);
/* Board type 5968 only: voltage sense (high byte of register 41) into *value. Status as for
   the temperature; the int argument of the underscore form is not used. */
BERTKIT_API bool APISFP_Get_Volt_sens(unsigned char index, double* value, int unused);
BERTKIT_API bool APISFP_GetVolt_sens(unsigned char index, double* value);
/* Current sense of `port` (high byte of register 36, or 42 on board type 5968) into *value.
   Status: read succeeded. */
BERTKIT_API int APISFP_Get_Current_sens(unsigned char index, double* value, int port);
BERTKIT_API int APISFP_GetCurrent_sens(unsigned char index, double* value);

/* XFP cage (registers 60-70 of target 0). */
/* Writes `value` to module register `reg`. Status: both writes succeeded. */
BERTKIT_API int APIXFP_SetRegister(unsigned char index, uint16_t reg, uint16_t value);
/* Reads module register `reg` into *value. Status: the write and the read succeeded. */
BERTKIT_API int APIXFP_GetRegister(unsigned char index, uint16_t reg, uint16_t* value);
/* The word of the interrupt line register (the argument is not used); -1 when the read
   failed or the index is bad (never a word: every bit set, so a tested bit reads as the
   line's inactive-module state). */
BERTKIT_API int APIXFP_Interrupt(unsigned char index, uint16_t unused);
/* The word of the receiver loss-of-signal, transmitter-fault and module-present line
   registers (0..65535; module-present reads 0 with a module, 1 for an empty cage); the
   read's success is kept as the module status. -1 when the read failed or the index is bad:
   never 0, so a failed read never reads as "present", "signal" or "no fault". */
BERTKIT_API int APIXFP_RXLOSStatus(unsigned char index);
BERTKIT_API int APIXFP_TXFaultStatus(unsigned char index);
BERTKIT_API int APIXFP_ModulePresent(unsigned char index);
/* Writes the transmitter-disable, module-select and power-down lines. Status: write
   succeeded. */
BERTKIT_API bool APIXFP_TXDisable(unsigned char index, uint16_t value);
BERTKIT_API int APIXFP_ModuleSelection(unsigned char index, uint16_t value);
BERTKIT_API int APIXFP_PowerDown(unsigned char index, uint16_t value);
/* Sets a module rail: writes `value` to the 1.8 V rail setting when *rail is 1.8, to the
   5 V rail setting when it is 5.0 (status: write succeeded); any other rail writes nothing
   and returns the module status of the previous module operation. */
BERTKIT_API bool APIXFP_GetVolt_sens(unsigned char index, uint16_t value, const double* rail);

/* ---- supplies ---- */

/* A supply is a register target and serves four channels (a board has ChannelCount / 4).
   Every function keeps its result as the device's module status; a NULL pointer returns
   0 / false with no traffic. */

/* Switches every supply of the board on (source 0) or off (any other source).
   true when every supply switched; true with no traffic on boards of fewer than four
   channels. */
BERTKIT_API bool apiPower_SetSource(unsigned char index, unsigned char source);
/* Switches `supply` off when `enable` is 0, on for any other value (register 52).
   true when the write succeeded. */
BERTKIT_API bool apiPower_SetEnabled(unsigned char index, int supply, unsigned char enable);
/* *enabled = 1 when the supply reports itself on (register 62 reads 0), else 0.
   1 when the read succeeded. */
BERTKIT_API int apiPower_GetEnabled(unsigned char index, int supply, unsigned char* enabled);
/* Sets the supply voltage (register 53, hundredths of a volt, truncated). Voltages
   outside 3.1..3.6 V (and NaN) are refused: false, nothing written. */
BERTKIT_API bool apiPower_SetVoltage(unsigned char index, int supply, double volts);
/* *current = the supply's current reading (register 54, word / 256, as the board
   reports it). 1 when the read succeeded. */
BERTKIT_API int apiPower_ReadCurrent(unsigned char index, int supply, double* current);
/* *volts = the supply's voltage reading (register 55, word / 256), *vcc_tx and *vcc_rx the
   cage's VCC-TX and VCC-RX monitors (registers 40, 41). 1 when all three reads succeeded. */
BERTKIT_API int apiPower_ReadVoltage(unsigned char index, int supply, double* volts,
                                     double* vcc_tx, double* vcc_rx);
/* Noise tone on the supplies: frequency truncated to an integer, bits 16-31 to register
   58 and bits 0-15 to register 59 of target 0, then `amplitude` to register 57. 1 when
   all three writes succeeded; a frequency with no 64-bit integer value (NaN, infinite,
   magnitude 2^63 or more) is refused with 0 and no traffic. */
BERTKIT_API int apiPower_SetNoiseFrequency_Amplitude(unsigned char index, double frequency,
                                                     unsigned char amplitude);
/* Puts the noise filtering capacitor in circuit when `enable` is 1, takes it out for any
   other value (register 60 of target 0: 0 = in circuit). true when the write succeeded. */
BERTKIT_API bool apiPower_EnableNoiseFilteringCapacitor(unsigned char index,
                                                        unsigned char enable);

/* ---- instrument network settings ---- */

/* The instrument's IPv4 address, subnet mask and gateway (registers 3-8 of target 0). The
   instrument applies a change itself; the library does not reconnect.
   Setters take dotted text: it is split at each "." and each piece read as a decimal number
   (leading digits count; no digits give 0). The text gives one value per character: the
   pieces in order, then the first character of the last piece read as a digit, repeated;
   the first four values are the octets. A text of fewer than four characters writes
   nothing and returns 0 (so "10.1" sets 10.1.1.1 and "1.2" is refused). Octets are not
   range-checked: each register gets (second octet x 256 + first octet) in 16 bits.
   Each setter returns the result of its second register write. */
BERTKIT_API int APIChangeIPConfiguration(unsigned char index, const char* address);
BERTKIT_API int APISetEthIPMask(unsigned char index, const char* mask);
BERTKIT_API int APISetEthIPGateway(unsigned char index, const char* gateway);
/* Readers: write the setting as dotted text ("10.20.30.40") with its NUL into `text`, which
   must hold 15 bytes; never more than 15 bytes are written. The result is that of the
   second register read. A setting whose text needs 16 bytes (four three-digit octets, such
   as "192.168.100.200") does not fit: the text is left empty and the result is 0; read such
   a setting with APIAccessBoardRegister (first and second octet in the low and high byte
   of register 4, 6 or 8 of target 0; third and fourth in register 3, 5 or 7). */
BERTKIT_API int APIreadIPConfiguration(unsigned char index, char* text);
BERTKIT_API int APIreadIPMask(unsigned char index, char* text);
BERTKIT_API int APIreadGateway(unsigned char index, char* text);

#ifdef __cplusplus
}
#endif

#endif /* BERTKIT_BERTKIT_H */
