// DODodi_VAZ: the whole state of one instrument connection, and its operations.
//
// One object per entry of the device table; the objects live from library load to unload
// and are (re)connected, never re-created. Operations are defined in the folder of the
// subsystem that owns them, one .cpp per area; helpers that one area uses are file-local
// there, the channel-to-target rules live in device/channel_rule.h, and per-board-type
// behaviour is a trait of the board's row (device/board_types.h). Every operation is
// called only by the exports, which have already checked the device index and the
// caller's pointers.
//
// Layout: each area has one block of operations, and its state (if any) one member below,
// in the same order. Add an area's lines inside its own block only; an area that needs
// state gets its member (and its state header's include) when it first has some.
//
// Resident cost: the 32 objects are static, and static storage starts zeroed without
// touching its pages. So the constructor is defaulted, and large buffers carry no
// initializer: they stay zero and cost nothing resident until an operation writes them.
// Give a large buffer no `{}`; set a non-zero default in place here if it is small, or at
// connect.
#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <string>

#include "clocking/si5346.h"
#include "device/board_types.h"
#include "device/slots.h"
#include "link/hw_layer.h"
// ---- the areas' state and value types ----
#include "clocking/clock_profile.h"
#include "clocking/clock_source.h"
#include "clocking/line_rate.h"
#include "measure/bathtub.h"
#include "measure/ber.h"
#include "measure/contour.h"
#include "measure/dual_dirac.h"
#include "measure/eye.h"
#include "measure/eye_centre.h"
#include "measure/eye_mask.h"
#include "measure/qscale_fit.h"
#include "signal/calibration_record.h"
#include "signal/patterns.h"
#include "signal/settings_state.h"

namespace bertkit {

// A rate r belongs to the first row with low <= r < high.
struct RateRange {
  double low, high;
  int32_t code, second_code;
};

class DODodi_VAZ {
 public:
  DODodi_VAZ() = default;
  DODodi_VAZ(const DODodi_VAZ&) = delete;
  DODodi_VAZ& operator=(const DODodi_VAZ&) = delete;

  // The board-type row of the board this object was last connected to.
  const BoardTypeRow& board() const { return board_type_row(BoardType); }

  // ==== connection lifecycle (device/lifecycle.cpp) ====
  int Connect(const std::string& host);
  int Disconnect();
  bool ConfigureApplication(const std::string& clock_dir, const std::string& bathtub_dir,
                            const std::string& eye_dir, int save_bathtub, int save_eye);
  // ---- end of connection lifecycle ----

  // ==== access primitives (device/access.cpp) ====
  int AccessBoardRegister(uint8_t write, uint16_t target, uint16_t address, uint16_t* value);
  int IndirectRegisterWrite(uint16_t target, uint16_t unit, uint16_t reg, uint16_t data);
  uint16_t IndirectRegisterRead(uint16_t target, uint16_t unit, uint16_t reg);
  bool MonitorRead(int channel, uint8_t item, uint8_t out[8]);
  int StatusItemWrite(int channel, int item, double value);
  int BoardMemoryWrite(uint32_t address, const uint8_t* bytes, int count);
  bool DetectSubBoard(uint16_t target);
  // Read-modify-write of chip register `reg` behind `target`: address, read, address,
  // write with `bits` set (or cleared). True when any of the four exchanges succeeded.
  bool ModifyChipRegister(uint16_t target, uint16_t reg, uint16_t bits, bool set);
  void SetTargetRegister552(uint16_t target);
  void ClearTargetRegister552(uint16_t target);
  void StrobeTargetRegister556(uint16_t target);
  // RegisterTransaction as the operations of the areas use it: true when it succeeded.
  bool WriteReg(uint16_t target, uint16_t address, uint16_t value);
  bool ReadReg(uint16_t target, uint16_t address, uint16_t* value);
  // ---- end of access primitives ----

  // ==== identity, revisions, board memory (device/identity.cpp) ====
  int ReadBoardID();
  int ReadBoardSN();
  int WriteBoardSN(int serial);
  int ReadSerialNumber(uint64_t* serial, int* valid);
  double ReadFirmwareRevision();
  double TempRead(int target);
  int Monitor(int channel, uint8_t item, double* out);
  int WriteStatusToEEProm(int channel, uint16_t item, double value);
  int ReadEEPROMAddress(uint32_t address, uint16_t* out);
  int WriteEEPROMAddress(uint32_t address, double value);
  int CheckEQLRevision(int* out);
  int Check61M_EQLHVRevision(int* out);
  int Check61K_CleanJitRevision(int* out);
  int Check61Mrv2_CleanJitRevision(int* out);
  int CheckRHX_Revision(int* out1, int* out2, int* out3, int* out4);
  int Check8WRevision(int* out1, int* out2, int* out3, int* out4);
  int Check5306Jit_Revision(int* out1, int* out2);
  int Check5306EVBRev(int* out);
  int Check5306SundraeRev(int* out);
  int CheckBertJitisATE();
  // ---- end of identity ----

  // ==== restore (device/restore.cpp) ====
  int RestoreAllConfig();
  // ---- end of restore ----

  // ==== line rate, calibrated-divider line rates (clocking/) ====
  // clocking/line_rate.cpp
  int LineRateConfiguration(double rate, int source);
  int LineRateConfiguration61EVB(double rate, int source);
  int LineRateConfigurationPPM(double rate, int offset_hz);
  int LineRateConfiguration_5413(double rate);
  int LineRateConfiguration_5413QDD(double rate, int source, int mode, int c, int d, int e, int f);
  int LineRateConfiguration_5388(double rate1, double rate2);
  int LineRateConfiguration_5891(double rate);
  int LineRateConfiguration_04(double rate, int a, int b, int c, int d, int e, int f, int g, int h);
  int LineRateConfiguration_Sundrae(double rate, int a, int b, int c, int d, int e, int f, int v, int g, int h);
  int LineRateConfiguration_VCOCalibration(double rate, int target);
  int SaveLineRatetoFW(int channel, double rate);
  // clocking/divider_rates.cpp
  int LineRateConfigurationBert8W(double rate, int source);
  int RHXLineRateConfigurationBert8W(double rate, int source, double* a, double* f, double* b, double* g);
  int LineRateConfigurationBert61M(int pair, double rate1, double rate2, int source, int divider1, int divider2);
  int LineRateConfigurationBert61Mrv2(int pair, double rate1, double rate2, int source, int index);
  // Shared steps. A register write whose result lands in LastStatus:
  bool LineRateWrite(uint16_t target, uint16_t address, uint16_t value);
  int LineRateItem(int channel, int item, double value);  // a status item, result in LastStatus
  // Status items 1 (rate) and 0 (source), then `extra`, then APISaveLineRatetoFW.
  int RecordChannel(int channel, double status_rate, double firmware_rate, int source,
                    std::initializer_list<StatusItemValue> extra = {});
  void SetLineRates(int first, int last, double rate);
  // PhaseStepPs = 1000 / (rate x codes per UI); rate 0 takes each channel's own.
  void SetPhaseSteps(int first, int last, double rate, double codes_per_ui);
  void SetClockSources(int first, int last, int source);
  bool DividerWriteWithRetry(uint16_t target, int divider);
  // clocking/rate_family.cpp: the export of the board's line-rate family (pair -1: every
  // channel; second_rate <= 0: the rate itself; ppm: offset of a planned clock).
  int SetLineRateForBoard(int pair, double rate, double second_rate, int source, double ppm);
  // ---- end of line rate ----

  // ==== clock outputs, VCO and tuning (clocking/) ====
  // clocking/clock_out.cpp
  int ClockOut(int a, int b);
  int ClockOut8w(int a, int divide);
  int ClockOut61M(int output);
  int ClockOut5853(int output, int divide);
  int ClockOut61K(int mode, int a, int b);
  int ClockOut5388(int a, int b, int c, int d);
  int ClockOut5413(int mode, int a, int b);
  int ClockOut5891(int a);
  int ClockOutRHXrevB(int a, int b, int c);
  int RateClock(int a);
  int TXClockOut_RateOverEight();
  int FPGA_Clk_Output_Divider(int target, int write, uint16_t* value);
  int Tuning(int target, uint16_t mode);  // coarse 1, fine 2, continuous 6, halt 0
  int SetVCOFrequency(double frequency);
  bool SetVCOFrequencyIn(double frequency);
  int ReadVCOLock();
  int ReadAvogoDividerCalibration(int channel, double rate);  // also ...Avago...
  int SaveAvagoCalibrationSpecificRates(int type, double rate, double value);
  int SetAvagoCTLEvalue(int target, double rate);
  int ClockSource_LoadDefaultCalibration();
  // ---- end of clock outputs ----

  // ==== clock profiles and the clock source (clocking/) ====
  // clocking/clock_profiles.cpp. Each reader builds its name from ClockDirectory and
  // returns 1 when the profile applied, 0 when it is missing or refused (nothing written).
  int LoadPairProfile(double rate1, double rate2);
  int LoadSelectorProfile(double rate);
  int LoadProfile(double rate);
  int WritePlannedProfile(double rate, double* a, double* f, double* b, double* g);
  int LoadShortProfile(double rate);
  int LoadShortPairProfile(uint16_t target, double rate1, double rate2);
  int LoadPairProfileAt(uint16_t target, double rate1, double rate2);
  int LoadFullProfile(double rate);
  void ClockChipWrite(uint16_t target, uint16_t address, uint16_t value);
  // ---- end of clock profiles ----

  // ==== calibration tables and conversions (signal/calibration_ops.cpp) ====
  // The four amplitude conversions: channel 0..3, value in mV or steps, rate in Gb/s.
  double QV5306BEQLAmplitudeCalibration_MV_T0_Step(int channel, int value, double rate);
  double QV5306BEQLAmplitudeCalibration_Step_T0_MV(int channel, int value, double rate);
  double QV5306BEQLAmplitudeHVCalibration_MV_T0_Step(int channel, int value, double rate);
  double QV5306BEQLAmplitudeHVCalibration_Step_T0_MV(int channel, int value, double rate);
  int SetAvagoRxConnectionStatus(int channel, int value);
  // ---- end of calibration tables ----

  // ==== patterns and error insertion (signal/patterns.cpp) ====
  // Channel and target arguments outside 0..15 (groups outside 0..3) fail with no traffic.
  int SetPRBSPattern(int channel, int pattern, int option1, int polarity, int option2);
  int SetTxUserPattern(int channel, uint64_t pattern);
  int GetTxUserPattern(int channel, uint64_t* pattern);
  int SetTxUserPattern61M(int channel, uint64_t word1, uint64_t word2);
  int SetTxUserPatternPAM(int channel, uint64_t word1, uint64_t word2, uint32_t word3);
  int SetTxUserPatternSundra(int channel, uint64_t word1, uint64_t word2, int tail);
  bool SetPAM4UserDefinedPattern(int channel, const std::string& text, int form);
  int FPGA_Pattern_Data(int target, int write, uint64_t* data);
  int FPGA_Read_PatternLength(int target, uint16_t* length);
  int FPGA_Write_PatternLength(int target, int length);
  int ErrorInsertion(int channel, int value);
  int ErrorInsertionSundrae(int target, int low_bit, int mid_field, int high_field, int preset);
  int TXEnable(int channel, int on);
  int RXEnable(int channel, int on);
  int TXReset(int group);
  int EnableInternalLoopbcak(int on);
  bool QuickSettings(const int values[15]);
  // ---- end of patterns ----

  // ==== transmitter output and emphasis (signal/transmitter.cpp) ====
  // A level, amplitude or dB that is not a finite number fails with no traffic; every
  // code written saturates at its register's range.
  int OutputLevel(int channel, double level);
  int QV527wHVAmpltiude(double level, double setting54, double setting55);
  int MainTap(int channel, int value);
  int PreEmphasis(int channel, int value);
  int PostEmphasis(int channel, int value);
  int CML_OutputDriver(int channel, double setting);
  int VPeakEnable(int target, int value);
  double SetAttenuator(int channel, double db);
  // ---- end of transmitter ----

  // ==== jitter and noise stress (signal/stress.cpp) ====
  int EnableSJRJBUJ(int channel, int on);
  int PMEnable(int channel, int on);
  int PMRJEnable(int channel, int on);
  int AMEnable(int channel, int on);
  int EnableBUJ(int channel, int on);
  int Enable_DisableFM(int value);
  int SetPMFrequency(int channel, double mhz);
  int SetFMFrequency(double mhz);
  int SetBUJfreq(int channel, int value);
  int PMSJAmplitude(int channel, double x);
  int PMRJAmplitude(int channel, double x);
  int AMRJAmplitude(int channel, double x);
  int SetBUJamplitude(int channel, int amplitude, int band);
  int SetFMAmplitude(double amplitude);  // 1 when it wrote the amplitude
  int OptimizedSJ(int channel, double* pairs);
  int OptimizedPMRJ(int channel, double* pairs);
  int OptimizedBUJ(int channel, double* pairs);
  int UnOptimizedSJ(int channel);
  int UnOptimizedPMRJ(int channel);
  int UnOptimizedBUJ(int channel);
  int EnableFMFrequencyCalibration(double* pairs);
  int DisableFMFrequencyCalibration();
  uint8_t EnableDynamicStressers(int p1, int p2, int p3, int mode);
  int LoadDynamicStressers(const int* values);
  // ---- end of stress ----

  // ==== receiver settings and skew (signal/receiver.cpp) ====
  int DFEEnable(int channel, int value);
  int DFESetValue(int channel, int value);
  int CDR_SetLBW(int group, int bandwidth);
  int CDR_GetLBW(int group, int* value);
  int WriteEqualizerRegister(int target, int reg, int value);
  int ReadEqualizerRegister(int target, int reg, int* value);
  int PhaseSkew(int channel, double skew);
  double SkewCalibration(int channel, int direction, double value);
  double GetSkewOptimizedValue();
  // ---- end of receiver ----

  // ==== calibration persistence (signal/calibration_store.cpp) ====
  int LoadCalibrationValue();
  bool SaveCalibrationValues(int channel, int table, const double* values);
  int ReadCalibrationValues(double* values);
  int LoadDefaultCalibration();
  bool SaveSJCalibrationValues(int channel, double state, const double* values);
  bool SavePMRJCalibrationValues(int channel, double state, const double* values);
  int SaveBUJCalibrationValues(int channel, double state, const double* values);
  int SaveFMCalibrationValues(double mode, const double* values);
  // ---- end of calibration persistence ----

  // ==== BER counting (measure/ber.cpp) ====
  int SetBERCounter(uint32_t gate);
  int RealTimeBEREnable(int mode);
  int RealTimeBEREnableByChannel(int channel, int mode);
  int RealTimeBEREnableByQSFP(int module, int mode);
  int BERClearErrorCounters(int channel);
  int ReadRealTimeBER(uint64_t counts[], int times[]);
  int ReadRealTimeBERDetailed(uint64_t errors[], uint32_t seconds[], uint64_t bits[],
                              uint64_t good_bits[], double ber[]);
  int ReadRealTimeBER_FEC(uint64_t counts_a[], uint64_t counts_b[], int times[]);
  int DoInstantBER(double ber[], int counts[]);  // counts may be nullptr
  int PRBSVerfication(int channel);
  int SignalPresent_noLOS(int channel);
  int ChangeBERPhase(int channel, int phase, int offset);
  int ChangeBERPhaseAndOffset_pS_mV(int channel, double picoseconds, double millivolts);
  double GetPhaseShiftValue(int channel) const;
  // ---- end of BER counting ----

  // ==== eye scan and eye measurements (measure/) ====
  int FastDiamond(int channel, double* width, double* height);  // in measure/ber.cpp
  // VerticalStepConversion of the calibrated-step family: mV per offset code of a channel
  // at its line rate; false while the device holds no calibration to take it from.
  bool CalibratedVerticalStep(int channel, double* mv) const;  // in measure/eye_calibration.cpp
  // Channels outside 0..15 (and, for the parallel scan, columns outside the grid) fail with
  // no traffic. Each operation names the target rule it applies (measure/eye.cpp).
  int GetEye(int channel, double* x, double* y, double* z);
  int GetEyeparallel(const int* enable, int column, double* x, double* y, double* z);
  int GetEyeScale(int channel, double* scale);
  int GetEyeMeasurements(int channel, double threshold, double* left, double* right,
                         double* bottom, double* top);
  int InnerEyeLevel(int channel, int level);
  int OutterEyeLevel(int channel, int level);
  int EnableDeepSystemLoopbackGB2();
  int DisableDeepSystemLoopbackGB2();
  int BathTubVerticalOffset(int channel, int code);
  int BathTubVerticalOffset_mv(int channel, double millivolts);
  // The target of a single-channel eye operation: ChannelMap on the standard family, the
  // mirror rule on the calibrated-step family; -1 outside 0..15.
  int EyeTarget(int channel) const;
  // The eye fields of a target kept with the calibration (the vertical scale and the valid
  // rows of the last calibrated-step scan), its attenuator factor (0 counts as 1) and its
  // receiver connection status (measure/eye_calibration.cpp).
  double EyeScaleOf(int target) const;
  void SetEyeScale(int target, double scale);
  void SetEyeRows(int target, scan::RowBounds rows);
  scan::RowBounds EyeRowsOf(int target) const;
  double AttenuatorFactorOf(int target) const;
  int ReceiverConnection(int target) const;
  // ---- end of eye ----

  // ==== bathtubs and jitter (measure/) ====
  // Channels address targets 0..15 (after the channel rules); any other fails.
  int GetBathTub(int channel, double ps[], double ber[]);
  int GetBathTubparallel(const int enable[4], double ps[], double ber[]);
  int GetFullSweepBathTub(int channel, uint32_t gate, uint8_t b, uint8_t c, double ps[],
                          double ber[]);
  int GetVBathTub(int channel, uint8_t column, double mv[], double ber[]);
  bool CalculateBathtubDualDirac(int channel, double x[], double ber[]);
  bool CalculateVerticalBathtubDualDirac(int channel, double x[], double ber[]);
  int CalculateJitter(int channel, double ber, double* jitter);
  int CalculateVerticalJitter(int channel, double ber, double* closure);
  int ReadRJDJ(int channel, double* dj, double* rj);
  int ReadVerticalRJDJ(int channel, double* dj, double* rj);
  // The eye family's deep width and height rest on the bathtubs and their models.
  int CalculateDeep_EyeWidth(int channel, double ber, double* width);
  int CalculateDeep_eyeHeight(int channel, double ber, double* height);
  // The last horizontal bathtub of a channel as acquired (before the clean-up) and the
  // Q-scale fit of it or of the vertical bathtub (measure/jitter_analysis.cpp); no traffic.
  // RawBathtub returns the number of points, -1 for a bad channel or none acquired.
  int RawBathtub(int channel, int codes[], double x[], double ber[], double bits[],
                 int capacity) const;
  bool FitStoredBathtub(int channel, bool vertical, const QScaleOptions& options,
                        QScaleFit* fit) const;
  // The eye's centre and contours from horizontal bathtubs at `offsets` and vertical ones at
  // `phases` (codes; nullptr or 0: seven of each across the middle of the last eye scan's
  // opening, or of the grid), each fitted in Q-scale; places the sampling point at the
  // centre when `place`, else puts the bathtub offset back as it was. False with a reason.
  bool AnalyseEyeCentre(int channel, const int* offsets, int n_offsets, const int* phases,
                        int n_phases, double ber, bool place, EyeAnalysis* out);
  // The sampling point (register 0x30A: phase, offset) and the bathtub offset (0x30B) of a
  // channel's detector, read and written back as they are.
  bool ReadSamplingPoint(int channel, int* phase, int* offset, int* bathtub_offset);
  bool WriteSamplingPoint(int channel, int phase, int offset, int bathtub_offset);
  // ---- end of bathtub ----


  // ==== eye mask and eye contour (measure/) ====
  int64_t CalculateMaskMeasurements(int channel, const MaskParameters& mask);
  // ---- end of eye mask ----


  // ==== PAM4 histogram and signal-to-noise (measure/) ====
  int GetPam4Histogram(int channel, double* levels, double* counts);
  int GetPam4SignalToNoiseRatio(int channel, double* snr);
  // ---- end of PAM4 ----

  // ==== QSFP and QSFP-DD modules (modules/qsfp.cpp) ====
  // A port is the cage's register target; above 15 it loses its high bits on the wire.
  int QSFP_SetRegister(int port, uint16_t address, uint16_t value);
  int QSFP_GetRegister(int port, uint16_t address, uint16_t* value);
  bool QSFP_Block_Read(uint8_t p1, uint8_t count, uint8_t p2, uint8_t* data);
  bool QSFP_Block_Write(uint8_t p1, uint8_t count, uint8_t p2, const uint8_t* data);
  int QSFP_GetVCC(int port, double* out);
  int QSFP_Get_VCCTX(int port, double* out);
  int QSFP_Get_VCCRX(int port, double* out);
  int QSFP_Get_TX_Current(int port, double* out);
  int QSFP_Get_RX_Current(int port, double* out);
  int QSFP_P3V3_Current_Monitor(int port, double* out);
  int QSFP_Get_temperature(int port, double* out);
  bool QSFP_SetPower(int port, uint16_t value);
  int QSFP_MODPRS(int port, uint8_t* out);  // also APIQDD_MODPRS
  int QSFP_IntL(int port, uint8_t* out);    // also APIQDD_IntL
  bool QSFP_RESET(int port, uint8_t flag);  // also APIQDD_RESET
  bool QSFP_MODSEL(int port, uint8_t flag); // also APIQDD_MODSEL
  bool QSFP_LPMODE(int port, uint8_t flag); // also APIQDD_LPMODE
  int QDD_GetVCC(int port, double* out);
  int QDD_GetVCCTX(int port, double* out);
  int QDD_GetVCCRX(int port, double* out);
  int QDD_GetCurrentVCC(int port, double* out);
  int QDD_GetCurrentVCCTX(int port, double* out);
  int QDD_GetCurrentVCCRX(int port, double* out);
  int QDD_GetCurrent_sens(int port, double* out);
  int QDD_GetVolt_sens(int port, double* out);
  bool QDD_PageSelect(int port, uint8_t page);
  bool QDD_BankSelect(int port, uint8_t bank);
  int QDD_ReadI2C(int port, uint16_t address, uint8_t page, uint8_t bank, uint8_t* out);
  bool QDD_WriteI2C(int port, uint16_t address, uint8_t page, uint8_t bank, uint8_t value);
  int QDD_ReadI2CBlock(int port, uint16_t start, uint8_t page, uint8_t bank, int length,
                       uint8_t* data);
  bool QDD_WriteI2CBlock(int port, uint16_t start, uint8_t page, uint8_t bank, int length,
                         const uint8_t* data);
  bool SetQsfpI2cControlExternal(uint8_t flag);
  // ---- end of QSFP ----

  // ==== SFP and XFP modules (modules/sfp.cpp) ====
  int SFP_ReadSlaveAddress(int* address, int port);
  bool SFP_SetSlaveAddress(uint16_t address, int port);
  int SFP_SetRegister(int port, uint16_t reg, uint16_t device, uint16_t value);
  int SFP_GetRegister(int port, uint16_t reg, uint16_t device, uint16_t* value);
  bool SFP_TXFaultStatus(int port);
  bool SFP_RXLOSStatus(int port);
  bool SFP_TXDisable(uint16_t value, int port);
  bool SFP_TXDisableStatus(int port);
  bool SFP_ModulePresent(int port);
  bool SFP_RS0RateSelect(uint16_t value, int port);
  bool SFP_RS0RateStatus(int port);
  bool SFP_RS1RateSelect(uint16_t value, int port);
  bool SFP_RS1RateStatus(int port);
  int SFP_GetTemperature(double* out);
  bool SFP_GetVoltSens(double* out);
  int SFP_GetCurrentSens(double* out, int port);
  int XFP_SetRegister(uint16_t reg, uint16_t value);
  int XFP_GetRegister(uint16_t reg, uint16_t* value);
  int XFP_Interrupt();
  int XFP_RXLOSStatus();
  int XFP_TXFaultStatus();
  int XFP_ModulePresent();
  bool XFP_TXDisable(uint16_t value);
  int XFP_ModuleSelection(uint16_t value);
  int XFP_PowerDown(uint16_t value);
  bool XFP_GetVoltSens(uint16_t value, double rail);
  // ---- end of SFP ----

  // ==== supplies (modules/power.cpp) ====
  // A supply is its register target; one supply serves four channels.
  bool Power_SetSource(uint8_t source);
  bool Power_SetEnabled(int supply, uint8_t enable);
  int Power_GetEnabled(int supply, uint8_t* out);
  bool Power_SetVoltage(int supply, double volts);
  int Power_ReadCurrent(int supply, double* out);
  int Power_ReadVoltage(int supply, double* out, double* out_tx, double* out_rx);
  int Power_SetNoiseFrequency_Amplitude(double frequency, uint8_t amplitude);
  bool Power_EnableNoiseFilteringCapacitor(uint8_t enable);
  // ---- end of supplies ----

  // ==== instrument network settings (modules/network.cpp) ====
  int ChangeIPConfiguration(const char* text);
  int SetEthIPMask(const char* text);
  int SetEthIPGateway(const char* text);
  int ReadIPConfiguration(char* text);
  int ReadIPMask(char* text);
  int ReadGateway(char* text);
  // ---- end of network settings ----

  // ======== state, in the device object's member order ========
  HwLayer Hw;
  SI5346_API Si5346;  // the clock chip's frequency planner
  std::string HostAddress;
  // -- calibration tables: the CalibrationRecord member --
  CalibrationRecord Calibration;  // zero at load; defaults and the board's tables at connect
  // -- eye mask: the EyeMask member --
  EyeMask Mask;
  // -- eye contour: the contour-grid member --
  ContourGrid Contour;
  // -- clock source: the ClockSource_Z77_61M member --
  ClockSource_Z77_61M ClockSource;
  // -- dual-Dirac: the two arrays of 16 DualDirac --
  std::array<DualDirac, kTargets> HorizontalModel;
  std::array<DualDirac, kTargets> VerticalModel;
  // -- the directories --
  std::string ClockDirectory = "./clk/";
  std::string BathtubDirectory;
  std::string EyeDirectory;

  // ---- plain fields of the device object ----
  int BoardType = 0;
  int ChannelCount = 0;
  // The board answered its identity reads (board type, revisions) at the last connect;
  // when it did not, connect left no board type, channel map or line rate behind.
  bool Identified = false;

  // Revision values filled at connect by the revision check of the board type.
  struct RevisionFlags {
    int EvbRevision = 0;        // APICheck5306EVBRev
    int EqlHvRevision = 0;      // APICheck61M_EQLHVRevision
    int CleanJit2Revision = 0;  // APICheck61Mrv2_CleanJitRevision
    int CleanJitRevision = 0;   // APICheck61K_CleanJitRevision, out1 of APICheckRHX_Revision
    int Ch3RedirectFlag = 0;    // out2 of APICheckRHX_Revision
    int Rhx3 = 0, Rhx4 = 0;     // out3, out4 of APICheckRHX_Revision
    int Rev8W1 = 0, Rev8W2 = 0, Ch1MirrorFlag = 0, Rev8W4 = 0;  // APICheck8WRevision
    int JitRevision = 0, JitRevisionMinor = 0;                  // APICheck5306Jit_Revision
    int SundraeRevision = 0;                                    // APICheck5306SundraeRev
  } Revisions;

  int LastStatus = 0;
  uint8_t ModuleStatus = 0;
  uint16_t ScratchWord = 0;        // value of the last identity / revision transaction
  uint32_t BoardSerial = 0;
  std::array<int, kChannelSlots> ChannelMap{};
  bool SaveEyeFiles = false;
  bool SaveBathtubFiles = false;
  std::array<double, kChannelSlots> ChannelLineRate{};
  std::array<double, kChannelSlots> PhaseStepPs{};
  // Cleared at connect for the board's channels; zero at load (static storage).
  std::array<std::array<double, kHorizontalBathtubEntries>, kChannelSlots> HorizontalBathtub;
  std::array<uint8_t, kChannelSlots> EyeValid{};
  bool BerGateSet = false;
  std::array<RateRange, 11> RateRangeTable{{{1.12, 2.24, 8, 0},
                                            {2.24, 3.12, 16, 1},
                                            {3.12, 3.74, 20, 2},
                                            {3.74, 6.27, 33, 4},
                                            {6.27, 9.0, 48, 6},
                                            {9.0, 12.5, 66, 12},
                                            {12.5, 14.0, 80, 23},
                                            {14.0, 18.0, 96, 25},
                                            {18.0, 24.0, 136, 32},
                                            {24.0, 29.0, 165, 38},
                                            {29.0, 29.88, 180, 43}}};

  // ---- state of the areas, one member each ----
  // -- line rate --
  // mV per vertical offset code of the standard family: 1.5 up to 15 Gbit/s, 1.73 above;
  // set to its default at connect and kept current by the line-rate configuration.
  double VerticalStepMv = 0.0;
  // Option d of the last APILineRateConfiguration_04 call (set by the line-rate area).
  int RateOption04D = 0;
  LineRateState LineRate;
  // -- clock outputs, VCO and tuning --
  ClockOutputState ClockOutputs;
  // -- patterns --
  PatternSettingsTable PatternSettings;
  // -- transmitter --
  TransmitterSettings Transmitter;
  // -- stress --
  StressSettings Stress;
  // -- BER counting --
  BerState Ber;
  // -- eye --
  EyeState Eye;
  // -- bathtub --
  BathtubState Bathtub;
};

}  // namespace bertkit
