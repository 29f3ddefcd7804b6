// The board-type table: one row of traits per board-type code (register 20 of target 0).
//
// Everything the library does differently per board type is a trait of the board's row;
// operations ask the row (`board().calibrated_step`) and never list codes. What depends on
// revision values or on the line rate is decided in the operation, from the row's trait and
// the device's revision values. The table is plain data with no knowledge of the device
// object, so pure classes may read it too.
//
// Adding a trait: give it a default here that fits the "any other" row, and set it in the
// rows of board_types.cpp that differ.
#pragma once

#include <cstdint>
#include <span>

#include "device/slots.h"

namespace bertkit {

// The revision check run at connect for the board type.
enum class RevisionCheck : uint8_t {
  kNone,
  kEvb,             // APICheck5306EVBRev -> EvbRevision
  kJit,             // APICheck5306Jit_Revision -> JitRevision, JitRevisionMinor
  kSundrae,         // APICheck5306SundraeRev -> SundraeRevision
  kRhx,             // APICheckRHX_Revision -> CleanJitRevision, Ch3RedirectFlag, ...
  kCleanJit61K,     // APICheck61K_CleanJitRevision -> CleanJitRevision
  kEqlHv61M,        // APICheck61M_EQLHVRevision -> EqlHvRevision
  kCleanJit61Mrv2,  // APICheck61Mrv2_CleanJitRevision -> CleanJit2Revision
  k8W,              // APICheck8WRevision -> the four 8W values, Ch1MirrorFlag third
};

// Boards whose channel count depends on what connect reads.
enum class EightChannels : uint8_t {
  kNever,
  kEvbRevision2,  // 8 when EvbRevision is 2 and the high byte of register 32 of target 0 is 1
  kSundraeRev1,   // 8 when the Sundrae revision value is 1
};

// When a user pattern is inverted, by the target's stored polarity flag.
enum class UserPatternInvert : uint8_t {
  kWhenSet,              // flag 1
  kWhenClear,            // flag 0
  kWhenClearLowTargets,  // flag 0, targets 0 and 1 only
};

// How the output-level operation turns a level into a code.
enum class LevelCode : uint8_t {
  kCalibrated,  // through the output calibration of the board (OutputLevelLow / High)
  kTruncated,   // the level truncated (the board takes its level directly)
  kRaw526,      // the level truncated straight to register 526, nothing else
};

// Chip registers of target 0 whose bit 4 the internal loopback clears (and sets to leave it).
enum class LoopbackChip : uint8_t { kNone, kRegister18, kRegisters16To19 };

// How the line rate of the board is set: the export bertkit_set_line_rate calls. The
// values are those of enum bertkit_rate_family of the extension interface.
enum class LineRateFamily : uint8_t {
  kGeneric = 1,  // APILineRateConfiguration
  kEvb,          // APILineRateConfiguration61EVB
  kPlanned,      // APILineRateConfigurationPPM (APILineRateConfiguration_5413 at offset 0 on 5413)
  kPair,         // APILineRateConfiguration_5388: channels 0-3 and 4-7
  kProfile,      // APILineRateConfiguration_5891
  kOptions,      // APILineRateConfiguration_04
  kSundrae,      // APILineRateConfiguration_Sundrae
  k8W,           // APILineRateConfigurationBert8W
  k61M,          // APILineRateConfigurationBert61M, per channel pair
  k61Mrv2,       // APILineRateConfigurationBert61Mrv2, per channel pair
};

struct BoardTypeRow {
  int code = 0;         // 0 in the "any other" row and in the row of code 0
  const char* variant = "";  // the board-variant word of the export names ("61K", "8W"), or ""
  LineRateFamily rate_family = LineRateFamily::kGeneric;
  bool own_planned_export = false;  // planned family: offset 0 through APILineRateConfiguration_5413
  // ---- per-type setup at connect ----
  int channels = 4;     // ChannelCount (the base count of the variable boards)
  int map_entries = 0;  // ChannelMap entries set to the identity (the base count likewise)
  EightChannels eight_channels = EightChannels::kNever;
  RevisionCheck revision_check = RevisionCheck::kNone;
  // ---- channel rules ----
  bool ch3_redirect = false;  // channel 3 -> target 2 when Ch3RedirectFlag is set
  bool ch1_mirror = false;    // channel 1 -> target 0 when Ch1MirrorFlag is set
  // ---- board memory ----
  bool upper_status_bank = false;  // status items of every channel at 0x4000 (not 0x2000)
  // Status items of channels 4 and up at 0x4000 once the board has eight channels.
  bool eight_channel_upper_bank = false;
  // ---- chip window ----
  int unit8_target_offset = 0;  // unit 8 of IndirectRegisterWrite/Read is this many targets on
  // ---- line rate and clocking ----
  bool shared_line_rate = false;  // one line rate for the board: status item 1 of channel 0
  bool profile_selector = false;  // LoadSelectorProfile; the rate in Mbit/s to register 517
  bool selector_alt_values = false;  // LoadSelectorProfile's second set of selector values
  bool clock_out_on_target0 = false;  // clock output off: register 259 of target 0 (else 1)
  int planner_register64 = 4;         // Si5346 register 64 of the planned image
  bool planner_a_from_input = false;  // profile planning takes A from the caller (else 50)
  int selector_entries = 379;         // entries of LoadSelectorProfile's file
  bool selector_input_pulse = false;  // LoadSelectorProfile pulses bit 1 of register 2 low, high
  bool rate_to_target1 = false;       // the Mbit/s rate goes to register 517 of target 1 too
  bool jit_clock = false;     // revision-dependent own clock (source 2) and VCO path
  bool evb_short_profile = false;     // 61EVB: a short profile on EvbRevision 1 (else a rate index)
  bool secondary_clock_pair = false;  // _04: register 260 of targets 0 and 1 follows the source
  bool clock_mode_to_target0 = false;  // APIClockOut5413: its mode to register 259 of target 0
  bool clock_mode_inputs = false;      // APIClockOut5413: one clock input per mode
  bool rate_over_eight_chip = false;   // rate/8 clock through chip register 45 of target 0
  bool divider_calibration_in_memory = false;  // divider records in board memory (10.3125, 25.78125)
  // ---- patterns ----
  bool polarity_as_given = false;  // polarity bit = the flag (else its negation)
  bool polarity_by_rate_option = false;  // odd targets flip it when RateOption04D is 1
  bool pattern6_as_7 = false;            // pattern code 6 is sent (and stored) as 7
  UserPatternInvert user_pattern_invert = UserPatternInvert::kWhenSet;
  bool wide_user_pattern = false;  // 40-bit user pattern at any line rate
  LoopbackChip loopback_chip = LoopbackChip::kNone;
  // ---- transmitter ----
  bool output_driver = false;  // CML output driver (DriverSetting, register 552)
  bool wide_emphasis = false;  // pre/post-emphasis -1000..1000 (else 0..100)
  bool cubic_output = false;   // output calibration in the OutputCubic tables (else OutputPoly)
  bool cubic_level = false;    // the level conversion evaluates the OutputCubic rows (5519)
  LevelCode level_code = LevelCode::kCalibrated;
  // The level code goes to the amplitude modulator (1024), else to register 526 (channel 3
  // of the redirect board and the 61M rev 2 by its revision go to the modulator anyway).
  bool level_to_modulator = true;
  bool level_reads_revision = true;  // the level conversion reads RevisionRegister first
  double level_high_rate = 20.0;     // from this rate (Gb/s) the high-rate calibration
  bool quadratic_output = false;     // the output entry as c4 x^2 + c3 x + c2
  bool main_tap_554 = false;         // main tap in register 554 (else 552)
  // ---- calibration in board memory ----
  bool high_calibration_base = false;  // calibration blocks at 20480 (else 768)
  // Blocks of channels 4 and up at 20480 (on the variable boards once they have eight).
  bool high_calibration_base_from_ch4 = false;
  int driver_calibration_base = 20520;  // output-driver boards: first channel's block
  bool driver_cubic_layout = false;     // cubic driver rows when RevisionRegister reads 3
  bool keeps_calibration_on_defaults = false;  // the default calibration changes nothing
  bool restores_two_word_user_pattern = false;  // restore sends APISetTxUserPattern61M
  // ---- restore ----
  int restore_channels = 1;        // channels APIRestoreAllConfig re-applies
  bool restores_emphasis = false;  // restore sends pre/post-emphasis (else skew and stress)
  // ---- BER counting ----
  bool per_channel_gate = false;      // gated counts per channel (else one board gate)
  int fec_groups = 4;                 // FEC counter groups
  bool per_target_realtime = false;   // real-time enable: the mode to every target
  bool wide_error_counter = false;    // counter A has 64 bits (register 0x30F on top)
  bool realtime_revision_query = false;  // real-time read first runs the revision check
  bool qsfp_module2_as_1 = false;        // real-time enable by QSFP: module 2 is sent as 1
  // ---- measurements ----
  bool calibrated_step = false;     // calibrated-step family (64 columns, 65 codes per UI)
  bool halved_vertical_step = false;  // the calibrated step is halved
  bool fixed_eye_scale = false;  // calibrated step: the channel's EyeScale (else the eye
                                 // polynomial of the rate)
  int contour_columns = 76;         // columns of the eye-contour grid
  bool log_snr = false;             // PAM4 SNR in dB from the log of the register (else v / 10)
  int outer_eye_level_register = 0x22A;  // register of the PAM4 outer eye level
  // ---- modules ----
  bool single_sfp_cage = false;  // one SFP cage behind registers 31-42 of target 0

  // ---- the families whose operations also depend on the revision values they read ----
  constexpr bool jitter_family() const { return revision_check == RevisionCheck::kJit; }
  constexpr bool clean_jit_61k_family() const { return revision_check == RevisionCheck::kCleanJit61K; }
  constexpr bool eql_hv_61m_family() const { return revision_check == RevisionCheck::kEqlHv61M; }
  constexpr bool clean_jit_61m_rev2_family() const { return revision_check == RevisionCheck::kCleanJit61Mrv2; }
};

// The row of `code`; the "any other" row for codes the table does not know.
const BoardTypeRow& board_type_row(int code);
// Every row of a known code, and the "any other" row.
std::span<const BoardTypeRow> board_type_rows();
const BoardTypeRow& other_board_row();

}  // namespace bertkit
