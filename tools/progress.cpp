/*
 * Redraws terminal output in place with ANSI escapes: a status line on stderr and a block of lines
 * on stdout. Each class remembers what it has on screen, which tells the next call how much to
 * erase.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>

namespace bkcli {

Progress::Progress() : enabled_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { clear(); }

void Progress::show(const std::string& text) {
  if (!enabled_) return;
  std::fprintf(stderr, "\r\x1b[2K%s", text.c_str());
  std::fflush(stderr);
  shown_ = true;
}

void Progress::clear() {
  if (!shown_) return;
  std::fputs("\r\x1b[2K", stderr);
  std::fflush(stderr);
  shown_ = false;
}

bool LiveBlock::available() { return ::isatty(STDOUT_FILENO) == 1; }

void LiveBlock::draw(const std::vector<std::string>& lines) {
  if (drawn_ > 0) std::printf("\x1b[%zuA", drawn_);
  for (const auto& l : lines) std::printf("\r\x1b[2K%s\n", l.c_str());
  // Lines left over from a taller previous frame are blanked.
  for (std::size_t i = lines.size(); i < drawn_; ++i) std::printf("\r\x1b[2K\n");
  // After 5 lines, a frame of 3 blanks 2 and steps back up 2, so the cursor rests just below the
  // new frame.
  if (drawn_ > lines.size()) std::printf("\x1b[%zuA", drawn_ - lines.size());
  drawn_ = lines.size();
  std::fflush(stdout);
}

}  // namespace bkcli
