/*
 * Builds the table of simulated boards, one BoardRow per board-type code, and answers lookups by
 * code. The table is made once, on the first call that needs it, and is only read afterwards, so
 * callers share one copy and may keep references into it. A row states only what differs from the
 * BoardRow defaults, so changing a default in the header changes every row that does not set that
 * field.
 */
#include "sim/board_profiles.h"

#include <algorithm>

namespace bertsim {
namespace {

BoardRow row(uint16_t code, int channels, const char* variant = "") {
  BoardRow r;
  r.code = code;
  r.channels = channels;
  r.variant = variant;
  return r;
}

std::vector<BoardRow> make_rows() {
  std::vector<BoardRow> rows;
  // Takes the row by value, lets the edit change it in place, then moves it into the table. The
  // edit is a generic parameter because each lambda has its own type.
  auto add = [&](BoardRow r, auto&& edit) {
    edit(r);
    rows.push_back(std::move(r));
  };
  auto none = [](BoardRow&) {};
  add(row(5126, 2), [](BoardRow& r) {
    r.calibration_channels = 2, r.level = LevelForm::Driver, r.driver_table = 4136, r.per_channel_gate = true;
  });
  add(row(5163, 4), none);
  add(row(5208, 4), [](BoardRow& r) { r.level = LevelForm::Driver, r.driver_cubic = true, r.per_channel_gate = true; });
  add(row(5214, 4), [](BoardRow& r) { r.stress = true; });
  add(row(5291, 4), none);
  add(row(5306, 8, "EVB"), none);
  add(row(5342, 8), [](BoardRow& r) { r.calibration_channels = 8, r.level = LevelForm::Driver, r.per_channel_gate = true; });
  add(row(5388, 8), [](BoardRow& r) { r.calibration_channels = 8; });
  add(row(5413, 12), [](BoardRow& r) {
    r.calibration_channels = 12, r.level = LevelForm::Millivolts, r.level_table_high = true, r.planner = true;
  });
  add(row(5452, 4), [](BoardRow& r) { r.stress = true; });
  add(row(5487, 4), [](BoardRow& r) { r.registers = {{30, 2}, {33, 1}}, r.stress = true, r.fm = true; });
  add(row(5519, 8, "Sundrae"), [](BoardRow& r) {
    r.eight_channels_by_register34 = true, r.level = LevelForm::Millivolts, r.level_table_high_from_ch4 = true;
    r.identity_cubic_levels = true, r.main_tap_554 = true, r.per_channel_gate = true, r.per_target_commands = true;
    r.emphasis_centi_db = true;
    r.snr_decibel_word = true;
  });
  add(row(5546, 3), [](BoardRow& r) {
    r.calibration_channels = 3, r.level = LevelForm::Millivolts, r.level_table_high = true, r.planner = true;
  });
  add(row(5627, 4), none);
  // The calibration count is set apart from the channel count: this row has 24 channels but
  // calibration for 16, while 5796 has 4 channels and calibration for 8. Do not derive one from
  // the other.
  add(row(5661, 24), [](BoardRow& r) {
    r.calibration_channels = 16, r.level = LevelForm::Millivolts, r.level_table_high_from_ch4 = true;
    r.identity_cubic_levels = true, r.planner = true, r.snr_decibel_word = true, r.emphasis_centi_db = true;
  });
  add(row(5793, 4, "RHX"), [](BoardRow& r) {
    r.registers = {{31, 0x00AA}, {32, 0x00AA}, {33, 0}, {38, 0xBADA}}, r.high_rate_gbps = 18.6, r.stress = true;
  });
  add(row(5796, 4, "61K"), [](BoardRow& r) { r.registers = {{31, 0x00AA}}, r.calibration_channels = 8, r.stress = true; });
  add(row(5798, 4), none);
  add(row(5816, 4, "61M"), [](BoardRow& r) {
    r.registers = {{30, 0}, {31, 0x00AA}}, r.sub_boards = true, r.equaliser_amplifier_level = true;
    r.calibrated_step = true, r.offset_step_curve = true;
  });
  // Has the same register pairs as 5816 but does not set offset_step_curve, so a change to one of
  // the two rows does not carry over to the other.
  add(row(5853, 4, "61M rev 2"), [](BoardRow& r) {
    r.registers = {{30, 0}, {31, 0x00AA}}, r.sub_boards = true, r.high_rate_gbps = 15.0;
    r.revision_quadratic_output = true, r.stress = true, r.equaliser_amplifier_level = true, r.calibrated_step = true;
  });
  add(row(5891, 16), [](BoardRow& r) { r.calibration_channels = 16, r.level = LevelForm::Millivolts, r.level_table_high = true; });
  add(row(5925, 4), [](BoardRow& r) { r.level = LevelForm::Driver, r.driver_cubic = true, r.per_channel_gate = true; });
  add(row(5968, 4, "8W"), [](BoardRow& r) {
    r.registers = {{57, 0x0001}}, r.sub_boards = true, r.quadratic_output = true, r.calibrated_step = true;
    r.single_sfp_cage = true;
  });
  return rows;
}

const std::vector<BoardRow>& rows() {
  static const std::vector<BoardRow> r = make_rows();
  return r;
}

}  // namespace

// Scans the table in order, so the first row would win if a code were entered twice. An unlisted
// code, such as 1, yields a shared default row instead of an error; its code field need not equal
// the one asked for.
const BoardRow& board_row(int code) {
  static const BoardRow other;
  const auto& all = rows();
  const auto it = std::find_if(all.begin(), all.end(), [&](const BoardRow& r) { return r.code == code; });
  return it == all.end() ? other : *it;
}

std::span<const BoardRow> board_rows() { return rows(); }

}  // namespace bertsim
