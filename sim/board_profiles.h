// The simulator's own board table: every per-board fact the simulated instrument needs,
// one row per board type. It is the simulator's view of the boards, written from what
// each board is told and must answer; it shares nothing with the library's table.
//
// Adding a board type: one row here (and the tests); nothing else in sim/ names codes.
#pragma once

#include <cstdint>
#include <span>
#include <utility>
#include <vector>

namespace bertsim {

// Where a board's output level arrives and what it means.
enum class LevelForm {
  Millivolts,  // the code is the swing in mV
  Calibrated,  // a 12-bit code of the output stage (most boards)
  Driver,      // a code of the output driver at its driver setting
};

struct BoardRow {
  uint16_t code = 0;
  int channels = 4;             // the most channels it has (the count may depend on
                                // its revision registers)
  const char* variant = "";     // variant word ("61M", "8W", ...)
  // Identity: registers of target 0 a typical board reads (revision markers), and
  // whether targets 0-3 carry a sub-board.
  std::vector<std::pair<int, uint16_t>> registers = {};
  bool sub_boards = false;
  // Calibration in board memory.
  int calibration_channels = 4;          // channels whose output calibration it keeps
  bool eight_channels_by_register34 = false;  // 8 calibration channels when reg 34 = 1
  LevelForm level = LevelForm::Calibrated;
  double high_rate_gbps = 20.0;          // the output stage's high-rate regime from here
  bool level_table_high = false;         // output blocks at 20480 (else 768)
  bool level_table_high_from_ch4 = false;  // ... for channels 4 and up
  bool identity_cubic_levels = false;    // mV-coded levels with identity cubic rows
  uint32_t driver_table = 20520;         // output-driver boards: the first channel's rows
  bool driver_cubic = false;             // driver rows are cubic when register 14 reads 3
  bool quadratic_output = false;         // output rows as c4 x^2 + c3 x + c2
  bool revision_quadratic_output = false;  // ... or by the 61Mrv2 revision (and its
                                           // equaliser-amplifier rows)
  bool stress = false;                   // SJ, PMRJ, BUJ calibration and registers
  bool fm = false;                       // FM calibration (and wide SJ by revision)
  // Transmitter.
  bool main_tap_554 = false;             // main tap in register 554 (else 552)
  bool emphasis_centi_db = false;        // emphasis in signed hundredths of a dB (else %)
  bool equaliser_amplifier_level = false;  // the level is equaliser register 9's step
  // Counting and clocks.
  bool per_channel_gate = false;         // gated counts latch per channel
  bool per_target_commands = false;      // counter commands 0-3 act on their target
  bool planner = false;                  // clock planned and written by the host
  // Measurements.
  bool calibrated_step = false;          // 65 phase codes per UI, 64 columns
  bool offset_step_curve = false;        // the offset step is a polynomial of the rate
  bool snr_decibel_word = false;         // SNR sent as 10^((37.1 - SNR) / 10)
  // Modules.
  bool single_sfp_cage = false;          // one SFP cage behind registers 31-42
};

// The row of `code`; a plain four-channel row for codes the table does not know.
const BoardRow& board_row(int code);
// Every known row, in code order.
std::span<const BoardRow> board_rows();

}  // namespace bertsim
