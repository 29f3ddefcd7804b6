// The register map of the instrument as the library uses it: 16-bit board registers of a
// target (RegisterTransaction), by area; the two windows that reach further address
// spaces through a pair of board registers; and the status items a channel keeps in board
// memory. Plain constants, no knowledge of the device object.
//
// Board registers are in bertkit::reg, one nested namespace per area; an operation says
// `using namespace reg::pattern;` for its own area. Registers of one area are read and
// written by that area's operations; where another area reaches into them it names the
// area (reg::clocking::kFirmwareRate).
#pragma once

#include <cstdint>

namespace bertkit {
namespace reg {

// ---- windows ----
// Board memory (status items, calibration, divider records): the address goes to register
// 10 of target 0 (or of a target for the per-target memory), a byte is then read from or
// written to register 11.
namespace window {
inline constexpr uint16_t kWindowAddress = 10;
inline constexpr uint16_t kWindowData = 11;
// Chip registers behind a target (clock chip, equaliser, PAM4 pattern memory): the chip
// register goes to 512, its value is then read from or written to 513.
inline constexpr uint16_t kChipAddress = 512;
inline constexpr uint16_t kChipData = 513;
}  // namespace window

// ---- identity and revisions (target 0) ----
namespace identity {
inline constexpr uint16_t kFirmwareRevision = 9;   // revision x 10
inline constexpr uint16_t kRevisionRegister = 14;  // hardware revision (the level conversion reads it)
inline constexpr uint16_t kTemperature = 16;       // of every target
inline constexpr uint16_t kBoardType = 20;
inline constexpr uint16_t kSerialLow = 21, kSerialHigh = 22;  // then 23-25: the extended serial
inline constexpr uint16_t kRevision30 = 30, kRevision31 = 31, kRevision32 = 32, kRevision33 = 33;
inline constexpr uint16_t kRevision34 = 34, kRevision38 = 38;
inline constexpr uint16_t kRevision8W = 57;  // bits 0-1, bit 2, bit 6, bit 7
inline constexpr uint16_t kRevisionMarker = 0x00AA;  // what register 31 reads on the marked builds
}  // namespace identity

// ---- sub-board probe and per-target strobes ----
namespace probe {
inline constexpr uint16_t kProbeReset = 557;
inline constexpr uint16_t kTarget552 = 552;
inline constexpr uint16_t kStrobe556 = 556;
inline constexpr uint16_t kSubBoardId = 5583;  // what a fitted sub-board answers to the probe
}  // namespace probe

// ---- clocking and line rate ----
namespace clocking {
inline constexpr uint16_t kBoardControl = 2;  // bit 1: the selector profile's input pulse
inline constexpr uint16_t kClockControl = 256;
inline constexpr uint16_t kVcoControl = 257;
inline constexpr uint16_t kClockInput = 259;
inline constexpr uint16_t kSecondaryClock = 260;
inline constexpr uint16_t kRateBand = 261;
inline constexpr uint16_t kChipAddressRegister = 262;  // clock chip: address, then value
inline constexpr uint16_t kChipDataRegister = 263;
inline constexpr uint16_t kClockWord0 = 265, kClockWord1 = 266;
// The rate as the firmware needs it: a divider, 1, the rate in Mbit/s, or a rate index
// carried in the target field.
inline constexpr uint16_t kFirmwareRate = 517;
inline constexpr uint16_t kDivider = kFirmwareRate;
inline constexpr uint16_t kRateLowByte = 519, kRateHighByte = 520;
inline constexpr uint16_t kRateQuery = 552, kDividerAnswer = 555;
inline constexpr uint16_t kFpgaClockDivider = 76;
inline constexpr uint16_t kClockOutDivider = 781;
inline constexpr uint16_t kVcoLock = 1047;
inline constexpr uint16_t kVcoLow = 36, kVcoHigh = 37;  // of target 0: the VCO word
inline constexpr uint16_t kVcoInHigh = 39, kVcoInLow = 40;
}  // namespace clocking

// ---- patterns and error insertion (generator and detector of a target) ----
namespace pattern {
inline constexpr uint16_t kErrorInsertion = 523;
inline constexpr uint16_t kPatternCode = 527;
inline constexpr uint16_t kOption1 = 528;
inline constexpr uint16_t kUserWord0 = 529, kUserWord1 = 530, kUserWord2 = 531;
inline constexpr uint16_t kPolarity = 536;
inline constexpr uint16_t kOption2 = 537;
inline constexpr uint16_t kTxEnable = 538, kRxEnable = 539;
inline constexpr uint16_t kTxReset = 544;
inline constexpr uint16_t kFpgaLength = 71, kFpgaData0 = 72;  // FPGA pattern memory
}  // namespace pattern

// ---- transmitter ----
namespace transmitter {
inline constexpr uint16_t kPreEmphasis = 524, kPostEmphasis = 525, kLevel = 526;
inline constexpr uint16_t kMainTap = 552, kMainTap554 = 554, kPeaking = 556;
inline constexpr uint16_t kModulatorLevel = 1024;
// The high-voltage amplifier of the 527w board (target 0): its level code and two settings.
inline constexpr uint16_t kHvLevel = 56, kHvSetting54 = 54, kHvSetting55 = 55;
}  // namespace transmitter

// ---- jitter and noise stress ----
namespace stress {
inline constexpr uint16_t kStressEnable = 1025, kPmFreqHigh = 1026, kPmFreqLow = 1027;
inline constexpr uint16_t kSjAmplitude = 1028, kPmrjEnable = 1030, kPmrjAmplitude = 1031;
inline constexpr uint16_t kAmEnable = 1032, kAmrjAmplitude = 1036;
inline constexpr uint16_t kFmEnable = 1037, kFmEnableFmBoard = 1041;
inline constexpr uint16_t kFmFreqHigh = 1038, kFmFreqLow = 1039, kFmAmplitude = 1042;
inline constexpr uint16_t kBujEnable = 1049, kBujFreq = 1050, kBujAmplitude = 1051;
inline constexpr uint16_t kVariantWord = 29;
// Dynamic stressers: three parameters and the mode of target 0, then twelve values per
// target through an index and a data register.
inline constexpr uint16_t kDynamicParam1 = 548, kDynamicParam2 = 545, kDynamicParam3 = 549;
inline constexpr uint16_t kDynamicMode = 770;
inline constexpr uint16_t kDynamicIndex = 546, kDynamicValue = 547;
}  // namespace stress

// ---- receiver ----
namespace receiver {
inline constexpr uint16_t kDfeEnable = 541, kDfeValue = 542, kEqAddress = 543, kEqData = 544;
inline constexpr uint16_t kCdrBandwidth = 545, kPhaseSkew = 1029;
}  // namespace receiver

// ---- BER counting, eye and PAM4 measurements ----
namespace measure {
inline constexpr uint16_t kLoopbackControl = 0x200, kLoopbackSwitch = 0x201;
inline constexpr uint16_t kInnerLevel = 0x202;
inline constexpr uint16_t kLockStatus0 = 0x21B, kLockStatus1 = 0x21C;
inline constexpr uint16_t kGateLow = 0x300, kGateHigh = 0x301;
inline constexpr uint16_t kControl = 0x302;
inline constexpr uint16_t kCounterA0 = 0x303, kCounterA1 = 0x304, kCounterA2 = 0x305;
inline constexpr uint16_t kCounterB0 = 0x306, kCounterB1 = 0x307;
inline constexpr uint16_t kSamplingPoint = 0x30A;
inline constexpr uint16_t kBathtubOffset = 0x30B;
inline constexpr uint16_t kFastEye = 0x30C;
inline constexpr uint16_t kSignalToNoise = 0x30E;
inline constexpr uint16_t kCounterA3 = 0x30F;
}  // namespace measure

// ---- QSFP and QSFP-DD cages (registers of the cage's target) ----
namespace qsfp {
inline constexpr uint16_t kModuleAddress = 34;
inline constexpr uint16_t kModuleData = 35;
inline constexpr uint16_t kCurrentVcc = 36;  // 3.3 V supply current (QSFP) / VCC current (QSFP-DD)
inline constexpr uint16_t kCurrentTx = 37;
inline constexpr uint16_t kCurrentRx = 38;
inline constexpr uint16_t kVoltageVcc = 39;
inline constexpr uint16_t kVoltageTx = 40;
inline constexpr uint16_t kVoltageRx = 41;
inline constexpr uint16_t kPresentLine = 43;
inline constexpr uint16_t kResetLine = 44;
inline constexpr uint16_t kSelectLine = 45;
inline constexpr uint16_t kInterruptLine = 46;
inline constexpr uint16_t kLowPowerLine = 47;
inline constexpr uint16_t kPowerClass = 48;
inline constexpr uint16_t kCurrentSense = 54;
inline constexpr uint16_t kVoltageSense = 55;
inline constexpr uint16_t kBusControl = 63;  // of target 0: who drives the cages' two-wire bus
}  // namespace qsfp

// ---- module supplies and the noise generator ----
namespace power {
inline constexpr uint16_t kOutputDisable = 52;   // 1 = off
inline constexpr uint16_t kVoltageSetting = 53;  // hundredths of a volt
inline constexpr uint16_t kCurrentReading = 54;  // word / 256
inline constexpr uint16_t kVoltageReading = 55;  // word / 256
inline constexpr uint16_t kDisabledState = 62;   // 0 = on
inline constexpr uint16_t kNoiseAmplitude = 57;
inline constexpr uint16_t kNoiseFrequencyHigh = 58;  // bits 16-31
inline constexpr uint16_t kNoiseFrequencyLow = 59;   // bits 0-15
inline constexpr uint16_t kCapacitorDisable = 60;    // 0 = capacitor in circuit
}  // namespace power

// ---- SFP cages: one per port (registers of the port's target), or a single cage behind
// registers of target 0 ----
namespace sfp {
struct SfpRegisters {
  uint16_t device_address, register_address, data, current_sense, present, rs0, rs1,
      tx_disable, rx_los, tx_fault;
};
inline constexpr SfpRegisters kPortCage{33, 34, 35, 36, 43, 44, 45, 46, 47, 48};
inline constexpr SfpRegisters kSingleCage{31, 32, 33, 42, 37, 38, 39, 36, 35, 34};
inline constexpr uint16_t kSingleCageTemperature = 40;
inline constexpr uint16_t kSingleCageVoltSense = 41;
}  // namespace sfp

// ---- the XFP cage (registers of target 0) ----
namespace xfp {
inline constexpr uint16_t kAddress = 60, kData = 61, kInterrupt = 62, kRxLos = 63, kTxFault = 64,
                          kPresent = 65, kTxDisable = 66, kSelect = 67, kPowerDown = 68,
                          kRail1V8 = 69, kRail5V = 70;
}  // namespace xfp

}  // namespace reg

// Chip registers behind the chip window (reg::window), by chip.
namespace chip {
inline constexpr uint16_t kTuning = 10;             // tuning mode
inline constexpr uint16_t kCtle = 38;               // the equaliser's CTLE word
inline constexpr uint16_t kPam4Mode = 1501;         // mode word of the second chip (unit 8)
}  // namespace chip

// The status items a channel keeps in board memory (APIWriteStatusToEEProm): item n of a
// channel is one double; every operation that records a setting writes its item, and the
// restore reads them back. Values fixed by the board memory layout.
enum StatusItem : uint16_t {
  kItemSource = 0,          // clock source
  kItemRate = 1,            // line rate
  kItemClockOut = 2,        // clock-output selection (channel 0)
  kItemTxEnable = 3,
  kItemRxEnable = 4,
  kItemPattern = 5,
  kItemUserWord = 6,        // the user pattern as the board keeps it
  kItemPolarity = 8,
  kItemLevel = 9,           // output level
  kItemOption1 = 10,
  kItemOption2 = 11,
  kItemPre = 14,            // pre-emphasis
  kItemPost = 15,           // post-emphasis
  kItemErrorInsertion = 16,
  kItemDfe = 17,
  kItemPhase = 19,          // sampling point: phase
  kItemOffset = 20,         // sampling point: offset
  kItemSkew = 21,
  kItemPmFreq = 22,
  kItemSj = 23,
  kItemPmrj = 24,
  kItemAmrj = 25,
  kItemUserWord61M = 28,    // the second word of the two-word user pattern
  kItemLoopback = 29,
  kItemInnerLevel = 31,     // PAM4 inner eye level
  // The option arguments of the option-taking line-rate operations, by slot (which
  // argument each slot holds depends on the operation).
  kItemRateOption32 = 32,
  kItemRateOption33 = 33,
  kItemRateOption34 = 34,
  kItemRateOption35 = 35,
  kItemDriver = 36,         // output-driver argument
  kItemFmAmplitude = 38,
  kItemFmFreq = 39,
  kItemDfeLowRate = 40,     // DFE value kept for rates below 15 Gbit/s
  kItemDfeHighRate = 41,    // and from 15 Gbit/s
  kItemBuj = 42,
  kItemBujFreq = 43,
  kItemRateOption44 = 44,
  kItemRateOption45 = 45,
  kItemRateOption46 = 46,
  kItemRateOption47 = 47,
  kItemRateOption48 = 48,
  kItemMainTap = 49,
  kItemOuterLevel = 50,     // PAM4 outer eye level
  kItemPeaking = 51,
};

}  // namespace bertkit
