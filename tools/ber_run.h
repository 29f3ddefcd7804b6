// BER measurements as `bertkit ber` and `bertkit demo` run them: the channel set-up, the
// gated (instant) BER and the free-running (real-time) run with its live view.
#pragma once

#include <cstdint>
#include <vector>

#include "output.h"
#include "progress.h"
#include "session.h"

namespace bkcli {

// One channel's count: errors over bits, and whether the checker is locked to its pattern.
struct ChannelCount {
  int channel = 0;
  bool locked = false;
  uint64_t errors = 0;
  double bits = 0.0;
  double ber = 0.0;  // not a number when nothing was compared
};

// Sets the pattern code on each channel's generator and checker and switches the
// transmitter and the receiver on.
void set_up_channels(const Session& s, const std::vector<int>& channels, int pattern,
                     Progress& progress);

// The line rate (Gbit/s) of every channel of the board as the board stores it.
std::vector<double> stored_line_rates(const Session& s, Progress& progress);

// A gated count over `gate` x 25000 bits of every channel; the entries of `channels`.
std::vector<ChannelCount> instant_ber(const Session& s, uint32_t gate,
                                      const std::vector<int>& channels);

struct RealTimeRun {
  double seconds = 0.0;  // how long it counted
  bool interrupted = false;
  std::vector<ChannelCount> final;
  std::vector<std::vector<ChannelCount>> samples;  // one per second, and one at Ctrl-C
};

// Clears and starts the free-running counters, reads them once a second for `seconds`
// seconds (or until Ctrl-C), then stops them. The BER is worked out from the counters'
// millisecond timer and the stored line rates. On a terminal the counts are shown live.
RealTimeRun real_time_ber(const Session& s, const std::vector<int>& channels,
                          const std::vector<double>& line_rates, int seconds, bool live);

// Table rows and JSON of a set of counts.
Table count_table(const std::vector<ChannelCount>& counts);
Json count_json(const ChannelCount& c);

}  // namespace bkcli
