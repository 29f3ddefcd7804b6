// State of the line-rate and clock-output operations, and the small rules they share.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "clocking/clock_profile.h"
#include "clocking/si5346.h"
#include "device/conversions.h"
#include "device/board_types.h"
#include "device/slots.h"

namespace bertkit {

// What the last line-rate configuration set, per channel and for the board.
struct LineRateState {
  // The clock-source argument of the last configuration (1 where the operation takes none).
  std::array<int, kChannelSlots> ChannelClockSource{};
  // The mode flag of the option-taking operations (bit 0 of register 261); the output
  // level and the PAM4 signal-to-noise read it.
  std::array<int, kChannelSlots> ChannelModeFlag{};
  // 1 when the rate is at or above the board's high-rate threshold.
  int HighRateFlag = 0;
  // AND of the transaction results of the last divider-calibration read from board memory.
  int DividerCalibrationOk = 0;
  // The board-serial format flag that picks channel 0's divider-calibration record.
  int SerialFormatFlag = 0;
  // The last profile a reader looked for, and why it was refused (kNone: it applied).
  std::string LastProfileFile;
  ProfileError LastProfileError = ProfileError::kNone;
  int LastProfileLine = 0;
  // The export calls the last SetLineRateForBoard made, with their arguments.
  std::string LastFamilyCall;
};

struct ClockOutputState {
  // The latest word sent to the VCO's low register (36); APIReadVCOLock sends it.
  uint16_t RegisterScratch = 0;
};

// One further status item a line-rate configuration stores.
struct StatusItemValue {
  int item;
  double value;
};

// The planner options of a board's row.
inline PlannerOptions PlannerOptionsOf(const BoardTypeRow& row) {
  return {.register64 = row.planner_register64, .a_from_input = row.planner_a_from_input};
}

// The rates the EVB board with its short profile (EvbRevision 1) accepts, compared exactly.
inline constexpr std::array<double, 10> kEvbShortProfileRates = {
    8.5, 10.3125, 12.16512, 14.025, 14.0625, 24.33024, 25.78125, 27.9524, 28.03, 28.05};

// The rate in Mbit/s as the firmware takes it: rate x 1000 truncated, 16 bits.
uint16_t MbpsWord(double rate);
// mV per vertical offset step of the standard family: 1.5 up to 15 Gbit/s, else 1.73.
double VerticalStepForRate(double rate);
// The built-in divider rules of the calibrated-divider families; above a rule's last band
// its last divider is used.
int DefaultDivider61M(double rate);
int DefaultDivider8W(double rate, int first_8w_revision);

}  // namespace bertkit
