// What the command line knows about each board type: the public interface reports only
// the board-type code, so the channel count and the revision check of each code are
// looked up here, the same way the instrument's documentation lists them.
#pragma once

#include <string>
#include <vector>

namespace bkcli {

struct BoardKind {
  int code;
  const char* variant;    // the board-variant word ("61K", "8W", ...), or ""
  int channels;           // channel count (5306 and 5519 may have 8, see channel_count)
  bool per_channel_gate;  // the instant BER counts words per channel rather than a shared gate
  int line_rates = 1;          // line rates the rate command takes (two on the paired-rate boards)
  bool channel_pairs = false;  // the line rate is set per channel pair (0: channels 0-1, 1: 2-3)
  bool planned_clock = false;  // the library plans the clock from the rate (takes a ppm offset)
};

// The row of `code`; unknown codes get a four-channel row with no variant.
const BoardKind& board_kind(int code);
bool known_board(int code);
std::vector<int> known_board_codes();
// "61K board, 4 channels", "4-channel board", "unknown board type (4 channels assumed)".
std::string board_name(int code, int channels);

// The channel count of the board connected at `index`, deciding the variable boards
// (5306, 5519) by their revision registers as the library does at connect.
int channel_count(unsigned char index, int board_type);

// The revision check the library runs at connect for the board type, with its outputs.
struct RevisionValue {
  std::string label;  // "channel-3 redirect"
  std::string key;    // "channel3_redirect"
  int value;
};
struct Revisions {
  std::string check;  // export name, empty when the board type has none
  bool ok = true;
  std::vector<RevisionValue> values;
};
Revisions read_revisions(unsigned char index, int board_type);

}  // namespace bkcli
