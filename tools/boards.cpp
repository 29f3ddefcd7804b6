/*
 * Turns the library's answers about a board into text and plain C++ values for display, with a
 * fallback when the library cannot identify the board or report its revisions.
 */
#include "boards.h"

namespace bkcli {

std::string board_name(const struct bertkit_board_info& board, int channels) {
  const std::string count = std::to_string(channels);
  if (board.known_type != 1) return "unknown board type (" + count + " channels assumed)";
  if (board.variant[0] == '\0') return count + "-channel board";
  return std::string(board.variant) + " board, " + count + " channels";
}

Revisions read_revisions(unsigned char index) {
  struct bertkit_revisions r{};
  r.struct_size = sizeof r;
  Revisions out;
  if (bertkit_revisions(index, &r) != 1) {
    out.ok = false;
    return out;
  }
  out.check = r.check;
  // Bounded by the array size as well, so a larger reported count cannot read past values.
  for (int k = 0; k < r.count && k < BERTKIT_REVISION_VALUES_MAX; ++k)
    out.values.push_back({r.values[k].label, r.values[k].key, r.values[k].value});
  return out;
}

}  // namespace bkcli
