// DODodi_VAZ: the whole state of one instrument connection, and its operations.
//
// One object per entry of the device table; the objects live from library load to unload
// and are (re)connected, never re-created. Operations are defined in the folder of the
// subsystem that owns them, one .cpp per area. Every operation is called only by the
// exports, which have already checked the device index and the caller's pointers.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "clocking/si5346.h"
#include "link/hw_layer.h"

namespace bertkit {

// Per-channel state is sized for the largest board (board type 5661 reports 24
// channels), so every channel the board reports has its own slot.
inline constexpr int kChannelSlots = 24;
inline constexpr int kTargets = 16;
inline constexpr int kBathtubPoints = 129;

// Board-type codes (register 20 of target 0).
namespace board {
inline constexpr int k5126 = 5126, k5163 = 5163, k5208 = 5208, k5214 = 5214, k5291 = 5291,
                     k5306 = 5306, k5342 = 5342, k5388 = 5388, k5413 = 5413, k5452 = 5452,
                     k5487 = 5487, k5519 = 5519, k5546 = 5546, k5627 = 5627, k5661 = 5661,
                     k5793 = 5793, k5796 = 5796, k5798 = 5798, k5816 = 5816, k5853 = 5853,
                     k5891 = 5891, k5925 = 5925, k5968 = 5968;
}  // namespace board

// One row of the board-type table: what the per-type setup at connect gives each code.
struct BoardTypeInfo {
  int code;
  const char* name;    // the board-variant word, or "" when the code has none
  int channels;        // ChannelCount (the variable boards give their base count)
  int map_entries;     // ChannelMap entries set to the identity
  const char* revision_check;  // the revision check run at connect, or nullptr
};
const BoardTypeInfo& board_type_info(int code);  // the "any other" row for unknown codes
const BoardTypeInfo* board_type_table(int* count);

// A rate r belongs to the first row with low <= r < high.
struct RateRange {
  double low, high;
  int32_t code, second_code;
};

class DODodi_VAZ {
 public:
  DODodi_VAZ();
  DODodi_VAZ(const DODodi_VAZ&) = delete;
  DODodi_VAZ& operator=(const DODodi_VAZ&) = delete;

  // ---- connection lifecycle (device/lifecycle.cpp) ----
  int Connect(const std::string& host);
  int Disconnect();
  bool ConfigureApplication(const std::string& clock_dir, const std::string& bathtub_dir,
                            const std::string& eye_dir, int save_bathtub, int save_eye);
  int PerTypeSetup(int board_type);
  double PhaseStepFor(int channel) const;

  // ---- access primitives (device/access.cpp) ----
  int AccessBoardRegister(uint8_t write, uint16_t target, uint16_t address, uint16_t* value);
  int IndirectRegisterWrite(uint16_t target, uint16_t unit, uint16_t reg, uint16_t data);
  uint16_t IndirectRegisterRead(uint16_t target, uint16_t unit, uint16_t reg);
  uint16_t StatusItemAddress(int channel, int item) const;
  bool MonitorRead(int channel, uint8_t item, uint8_t out[8]);
  int StatusItemWrite(int channel, int item, double value);
  int BoardMemoryWrite(uint32_t address, const uint8_t* bytes, int count);
  bool DetectSubBoard(uint16_t target);
  void SetTargetRegister552(uint16_t target);
  void ClearTargetRegister552(uint16_t target);
  void StrobeTargetRegister556(uint16_t target);
  // Convenience over AccessBoardRegister for the operations of the other areas.
  bool WriteReg(uint16_t target, uint16_t address, uint16_t value);
  bool ReadReg(uint16_t target, uint16_t address, uint16_t* value);

  // ---- identity, revisions, board memory (device/identity.cpp) ----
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
  void RunRevisionCheck();  // the check the board-type table names, at connect

  // ---- operations of later areas are declared below, one block per area ----

  // ---- SFP and XFP modules (modules/sfp.cpp) ----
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

  // ---- instrument network settings (modules/network.cpp) ----
  int ChangeIPConfiguration(const char* text);
  int SetEthIPMask(const char* text);
  int SetEthIPGateway(const char* text);
  int ReadIPConfiguration(char* text);
  int ReadIPMask(char* text);
  int ReadGateway(char* text);

  // ---- QSFP and QSFP-DD modules (modules/qsfp.cpp) ----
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
  int CageMonitor(int port, uint16_t reg, double* out);      // word / 256, ModuleStatus
  int CageLine(int port, uint16_t reg, uint8_t* out);        // 1 when the word is nonzero
  bool CageLineSet(int port, uint16_t reg, uint8_t flag);    // 1 only when flag is 1
  void QDD_SelectForRead(int port, uint16_t address, uint8_t page, uint8_t bank);
  void QDD_SelectForWrite(int port, uint16_t address, uint8_t page, uint8_t bank);

  // ---- supplies (modules/power.cpp) ----
  // A supply is its register target; one supply serves four channels.
  bool Power_SetSource(uint8_t source);
  bool Power_SetEnabled(int supply, uint8_t enable);
  int Power_GetEnabled(int supply, uint8_t* out);
  bool Power_SetVoltage(int supply, double volts);
  int Power_ReadCurrent(int supply, double* out);
  int Power_ReadVoltage(int supply, double* out, double* out_tx, double* out_rx);
  int Power_SetNoiseFrequency_Amplitude(double frequency, uint8_t amplitude);
  bool Power_EnableNoiseFilteringCapacitor(uint8_t enable);

  // ---- patterns and error insertion (signal/patterns.cpp) ----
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
  // Target of a channel under the 5793 rule (channel 3 -> target 2 when Ch3RedirectFlag)
  // and/or through ChannelMap; -1 when the channel or its target is outside 0..15.
  int PatternTarget(int channel, bool rule5793, bool use_map) const;

  // ---- BER counting (measure/ber.cpp) ----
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
  int FecGroupCount() const;
  // Target of a channel for the detector: 5793 channel 3 -> 2 and 5968 channel 1 -> 0 when
  // their flags are set, else the channel number; -1 outside 0..15.
  int DetectorTarget(int channel) const;
  bool CalibratedStepFamily() const;
  // The calibrated vertical step (mV per offset code) of a calibrated-step board's channel;
  // false while the device holds no calibration record to take it from.
  bool CalibratedVerticalStep(int channel, double* mv) const;

  // ---- eye scan and eye measurements: fast diamond (measure/ber.cpp) ----
  int FastDiamond(int channel, double* width, double* height);

  // ---- state ----
  HwLayer Hw;
  SI5346_API Si5346;  // the clock chip's frequency planner
  std::string HostAddress;
  std::string ClockDirectory = "./clk/";
  std::string BathtubDirectory;
  std::string EyeDirectory;

  int BoardType = 0;
  int ChannelCount = 0;
  std::array<int, kChannelSlots> ChannelMap{};
  std::array<double, kChannelSlots> ChannelLineRate{};
  std::array<double, kChannelSlots> PhaseStepPs{};
  std::array<std::array<double, kBathtubPoints>, kChannelSlots> HorizontalBathtub{};
  std::array<uint8_t, kChannelSlots> EyeValid{};

  // Revision values filled at connect by the revision check of the board type.
  struct RevisionFlags {
    int EvbRevision = 0;        // 5306
    int EqlHvRevision = 0;      // 5816
    int CleanJit2Revision = 0;  // 5853
    int CleanJitRevision = 0;   // 5796, and out1 of 5793
    int Ch3RedirectFlag = 0;    // out2 of 5793
    int Rhx3 = 0, Rhx4 = 0;     // out3, out4 of 5793
    int Rev8W1 = 0, Rev8W2 = 0, Ch1MirrorFlag = 0, Rev8W4 = 0;  // 5968
    int JitRevision = 0, JitRevisionMinor = 0;                  // 5487
    int SundraeRevision = 0;                                    // 5519
  } Revisions;

  int LastStatus = 0;
  uint8_t ModuleStatus = 0;
  uint16_t ScratchWord = 0;        // value of the last identity / revision transaction
  uint16_t WindowAddress = 0;      // board-memory window address of the last access
  uint16_t WindowData = 0;         // last board-memory window data word
  uint8_t StatusStaging[8] = {};   // bytes of the status item being written
  double StatusStagingValue = 0.0; // last value given to APIWriteStatusToEEProm
  uint32_t BoardSerial = 0;

  bool SaveEyeFiles = false;
  bool SaveBathtubFiles = false;
  bool BerGateSet = false;
  std::array<RateRange, 11> RateRangeTable;

  // ---- state of later areas is declared below, one block per area ----

  // ---- patterns and error insertion ----
  // What APISetPRBSPattern last set on each target.
  struct PatternSettingsTable {
    std::array<int32_t, kTargets> Code{}, Option1{}, CodeCopy{}, Polarity{}, Option2{};
  } PatternSettings;
  // Option d of the last APILineRateConfiguration_04 call (set by the line-rate area).
  int RateOption04D = 0;

  // ---- BER counting ----
  uint32_t BerGateCount = 0;
  uint64_t LastRealTimeCount = 0;  // counter A of the last real-time read
  uint32_t LastRealTimeMs = 0;     // counter B of the last real-time read
  // mV per vertical offset code of the standard family: 1.5 up to 15 Gbit/s, 1.73 above;
  // set to its default at connect and kept current by the line-rate configuration.
  double VerticalStepMv = 0.0;
  // Eye-centre placement result of each channel's last eye acquisition, in offset codes.
  std::array<double, kChannelSlots> PhaseShiftValue{};
};

}  // namespace bertkit
