// What the command line shows about the connected board: it asks the library
// (bertkit_board_info, bertkit_revisions) and keeps no board facts of its own.
#pragma once

#include <string>
#include <vector>

#include "bertkit/bertkit_ext.h"

namespace bkcli {

// "61K board, 4 channels", "4-channel board", "unknown board type (4 channels assumed)".
std::string board_name(const struct bertkit_board_info& board, int channels);

// The revision check the library ran at connect for the board type, with its outputs.
struct RevisionValue {
  std::string label;  // "channel-3 redirect"
  std::string key;    // "channel3_redirect"
  int value;
};
struct Revisions {
  std::string check;  // export name, empty when the board type has none
  bool ok = true;     // false when the library could not say
  std::vector<RevisionValue> values;
};
Revisions read_revisions(unsigned char index);

}  // namespace bkcli
