// The rows of the board-type table: one row per board type, every trait of the board in it.
#include "device/board_types.h"

#include <array>

namespace bertkit {
namespace {

using E8 = EightChannels;
using RC = RevisionCheck;
using UPI = UserPatternInvert;
using LC = LoopbackChip;
using LRF = LineRateFamily;

// Known codes, in code order; kRows.back() is the "any other" row.
constexpr std::array kRows = {
    // A board that answered no board type (code 0) is set up as any other board, but its
    // restore sends the emphasis settings.
    BoardTypeRow{.code = 0, .restores_emphasis = true},
    BoardTypeRow{.code = 5126, .rate_family = LRF::kOptions, .channels = 2, .map_entries = 8,
                 .unit8_target_offset = 1, .clock_out_on_target0 = true,
                 .polarity_by_rate_option = true, .output_driver = true,
                 .level_to_modulator = false, .driver_calibration_base = 4136,
                 .restores_emphasis = true, .per_channel_gate = true, .fec_groups = 1},
    BoardTypeRow{.code = 5163, .map_entries = 4, .polarity_as_given = true,
                 .loopback_chip = LC::kRegister18, .level_to_modulator = false,
                 .restores_emphasis = true},
    BoardTypeRow{.code = 5208, .map_entries = 8, .unit8_target_offset = 2,
                 .clock_out_on_target0 = true, .polarity_as_given = true, .output_driver = true,
                 .level_to_modulator = false, .driver_cubic_layout = true,
                 .restores_emphasis = true, .per_channel_gate = true, .fec_groups = 2},
    BoardTypeRow{.code = 5214, .map_entries = 4, .restores_emphasis = true},
    BoardTypeRow{.code = 5291, .map_entries = 4, .polarity_as_given = true,
                 .level_to_modulator = false, .restore_channels = 4, .restores_emphasis = true},
    BoardTypeRow{.code = 5306, .variant = "EVB", .rate_family = LRF::kEvb, .map_entries = 4,
                 .eight_channels = E8::kEvbRevision2, .revision_check = RC::kEvb,
                 .eight_channel_upper_bank = true, .evb_short_profile = true,
                 .polarity_as_given = true, .loopback_chip = LC::kRegisters16To19,
                 .level_to_modulator = false, .high_calibration_base_from_ch4 = true,
                 .restore_channels = 4, .restores_emphasis = true},
    BoardTypeRow{.code = 5342, .channels = 8, .map_entries = 8, .unit8_target_offset = 4,
                 .clock_out_on_target0 = true, .polarity_as_given = true, .output_driver = true,
                 .level_to_modulator = false, .restores_emphasis = true, .per_channel_gate = true},
    BoardTypeRow{.code = 5388, .rate_family = LRF::kPair, .channels = 8, .map_entries = 8,
                 .upper_status_bank = true, .polarity_as_given = true, .level_to_modulator = false,
                 .restores_emphasis = true},
    BoardTypeRow{.code = 5413, .rate_family = LRF::kPlanned, .own_planned_export = true,
                 .channels = 12, .map_entries = 12, .shared_line_rate = true,
                 .planner_register64 = 0, .clock_mode_inputs = true, .polarity_as_given = true,
                 .level_code = LevelCode::kTruncated, .level_to_modulator = false,
                 .high_calibration_base = true, .restores_emphasis = true},
    BoardTypeRow{.code = 5452, .map_entries = 4, .polarity_as_given = true,
                 .user_pattern_invert = UPI::kWhenClear, .loopback_chip = LC::kRegister18},
    BoardTypeRow{.code = 5487, .map_entries = 4, .revision_check = RC::kJit, .jit_clock = true,
                 .user_pattern_invert = UPI::kWhenClear, .loopback_chip = LC::kRegisters16To19,
                 .restore_channels = 4},
    BoardTypeRow{.code = 5519, .variant = "Sundrae", .rate_family = LRF::kSundrae, .map_entries = 4,
                 .eight_channels = E8::kSundraeRev1, .revision_check = RC::kSundrae,
                 .eight_channel_upper_bank = true, .unit8_target_offset = 2,
                 .polarity_as_given = true, .wide_emphasis = true, .cubic_output = true,
                 .cubic_level = true, .level_code = LevelCode::kRaw526, .level_to_modulator = false,
                 .main_tap_554 = true, .high_calibration_base_from_ch4 = true,
                 .keeps_calibration_on_defaults = true, .per_channel_gate = true,
                 .per_target_realtime = true, .wide_error_counter = true, .log_snr = true,
                 .outer_eye_level_register = 0x22B},
    BoardTypeRow{.code = 5546, .rate_family = LRF::kPlanned, .channels = 3, .map_entries = 3,
                 .shared_line_rate = true, .planner_register64 = 0, .polarity_as_given = true,
                 .level_code = LevelCode::kTruncated, .level_to_modulator = false,
                 .high_calibration_base = true},
    BoardTypeRow{.code = 5627, .map_entries = 4, .polarity_as_given = true,
                 .user_pattern_invert = UPI::kWhenClear, .loopback_chip = LC::kRegister18,
                 .level_to_modulator = false},
    BoardTypeRow{.code = 5661, .rate_family = LRF::kPlanned, .channels = 24,
                 .map_entries = kChannelSlots, .shared_line_rate = true, .planner_register64 = 0,
                 .clock_mode_to_target0 = true, .polarity_as_given = true, .wide_emphasis = true,
                 .cubic_output = true, .level_code = LevelCode::kRaw526,
                 .level_to_modulator = false, .high_calibration_base_from_ch4 = true,
                 .qsfp_module2_as_1 = true, .log_snr = true},
    BoardTypeRow{.code = 5793, .variant = "RHX", .map_entries = 4, .revision_check = RC::kRhx,
                 .ch3_redirect = true, .profile_selector = true, .clock_out_on_target0 = true,
                 .selector_entries = 381, .selector_input_pulse = true,
                 .rate_over_eight_chip = true, .wide_user_pattern = true,
                 .loopback_chip = LC::kRegister18, .level_to_modulator = false,
                 .level_reads_revision = false, .level_high_rate = 18.6, .restores_emphasis = true},
    BoardTypeRow{.code = 5796, .variant = "61K", .map_entries = 8,
                 .revision_check = RC::kCleanJit61K, .upper_status_bank = true,
                 .profile_selector = true, .selector_alt_values = true, .rate_to_target1 = true,
                 .wide_user_pattern = true, .realtime_revision_query = true},
    BoardTypeRow{.code = 5798, .map_entries = 4, .profile_selector = true,
                 .selector_alt_values = true, .user_pattern_invert = UPI::kWhenClearLowTargets,
                 .wide_user_pattern = true, .level_to_modulator = false},
    BoardTypeRow{.code = 5816, .variant = "61M", .rate_family = LRF::k61M, .map_entries = 4,
                 .revision_check = RC::kEqlHv61M, .pattern6_as_7 = true,
                 .level_to_modulator = false, .restores_two_word_user_pattern = true,
                 .restore_channels = 4, .calibrated_step = true, .contour_columns = 36},
    BoardTypeRow{.code = 5853, .variant = "61M rev 2", .rate_family = LRF::k61Mrv2,
                 .map_entries = 4, .revision_check = RC::kCleanJit61Mrv2,
                 .divider_calibration_in_memory = true, .polarity_as_given = true,
                 .level_to_modulator = false, .level_reads_revision = false, .level_high_rate = 15,
                 .calibrated_step = true, .halved_vertical_step = true, .fixed_eye_scale = true},
    BoardTypeRow{.code = 5891, .rate_family = LRF::kProfile, .channels = 16, .map_entries = 16,
                 .shared_line_rate = true, .planner_register64 = 0, .planner_a_from_input = true,
                 .polarity_as_given = true, .level_code = LevelCode::kTruncated,
                 .level_to_modulator = false, .high_calibration_base = true},
    BoardTypeRow{.code = 5925, .rate_family = LRF::kOptions, .map_entries = 8,
                 .unit8_target_offset = 2, .secondary_clock_pair = true, .polarity_as_given = true,
                 .output_driver = true, .level_to_modulator = false, .driver_cubic_layout = true,
                 .per_channel_gate = true, .fec_groups = 2},
    BoardTypeRow{.code = 5968, .variant = "8W", .rate_family = LRF::k8W, .map_entries = 4,
                 .revision_check = RC::k8W, .ch1_mirror = true, .level_to_modulator = false,
                 .quadratic_output = true, .calibrated_step = true, .fixed_eye_scale = true,
                 .single_sfp_cage = true},
    // Any other code: four channels, no map entries, nothing special.
    BoardTypeRow{},
};

}  // namespace

// Finds the row by comparing codes one after another, which is cheap for a table this small. The
// answer is a reference into the constant table: nothing is copied, it stays valid for the whole
// run, and there is no "not found" result for a caller to test. Code 5413, for example, yields the
// row with twelve channels and the planned rate family. Fields a row does not name keep the
// defaults of BoardTypeRow, so changing a default there changes every row that is silent about it,
// the last one included.
const BoardTypeRow& board_type_row(int code) {
  // The bound i + 1 stops the search one short of the end, so the last row is reached by falling
  // through and not by its code. A new board must therefore go in before the last row; appended
  // after it, the new row would become the answer for every unknown code. The array takes its size
  // from its initializers, so no count needs updating. If two rows carried the same code, the
  // first would win and the second would never be found here.
  for (std::size_t i = 0; i + 1 < kRows.size(); ++i)
    if (kRows[i].code == code) return kRows[i];
  // Reached by any code without a row of its own, such as 9999 or a negative number. Code 0 does
  // not come here: it has the first row, which differs from this one in restores_emphasis, so
  // merging the two would change what a board without a type code gets on restore.
  return kRows.back();
}

// A view of the whole table without a copy, valid for the whole run since the array is static. The
// last element is the catch-all row, not a board, so a caller that lists known boards has to leave
// it out. The others stand in ascending code order, starting with code 0; the lookup above does
// not depend on that order.
std::span<const BoardTypeRow> board_type_rows() { return kRows; }

// Gives the same object that board_type_row returns for an unknown code, so comparing the two
// addresses tells whether a code has its own row. Comparing traits would not: rows may share many
// values with this one, as code 5214 does for most of its fields. Both functions rely on the
// catch-all row being last.
const BoardTypeRow& other_board_row() { return kRows.back(); }

}  // namespace bertkit
