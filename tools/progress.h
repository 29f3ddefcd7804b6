// Feedback while a command works: only on a terminal, never in a pipe or a file.
#pragma once

#include <string>
#include <vector>

namespace bkcli {

// One status line on stderr, rewritten in place and cleared when done (or destroyed,
// also while an error unwinds, so the error sentence starts on a clean line).
class Progress {
 public:
  Progress();
  // A Progress that never shows anything (work on a thread of its own).
  struct Silent {};
  explicit Progress(Silent) : enabled_(false) {}
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void show(const std::string& text);
  void clear();
  bool enabled() const { return enabled_; }

 private:
  bool enabled_;
  bool shown_ = false;
};

// A block of lines on stdout redrawn in place: the live view of a running measurement.
class LiveBlock {
 public:
  static bool available();  // stdout is a terminal
  void draw(const std::vector<std::string>& lines);

 private:
  std::size_t drawn_ = 0;
};

}  // namespace bkcli
