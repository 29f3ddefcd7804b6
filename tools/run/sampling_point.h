// The detector's sampling point of a channel, kept across a measurement that moves it
// (an eye scan re-centres it): read before, put back after unless the user asked to keep
// the new one (--place).
#pragma once

#include <optional>
#include <string>

#include "session.h"

namespace bkcli {

struct SamplingPoint {
  int phase = 0;   // phase code 0..127
  int offset = 0;  // vertical offset code 0..255
};

// The point the channel's detector samples at now (its sampling-point register).
std::optional<SamplingPoint> read_sampling_point(const Session& s, int channel);
// Places it (and stores it on the board, as every setting is).
bool write_sampling_point(const Session& s, int channel, SamplingPoint p);

class SamplingPointGuard {
 public:
  SamplingPointGuard(const Session& s, int channel);
  // Puts the point back when it moved (one register read, a write only when it moved);
  // returns what happened, for the report. `keep` leaves the new point.
  struct Outcome {
    std::optional<SamplingPoint> before, after;
    bool moved = false, restored = false;
    std::string note;  // why it could not be restored, or ""
  };
  Outcome finish(bool keep);

 private:
  const Session& s_;
  int channel_;
  std::optional<SamplingPoint> before_;
};

}  // namespace bkcli
