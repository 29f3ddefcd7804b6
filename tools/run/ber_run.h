// BER measurements as `bertkit ber` and `bertkit demo` run them: the channel set-up, the
// gated (instant) BER and the free-running (real-time) run with its live view.
#pragma once

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "render/output.h"
#include "progress.h"
#include "session.h"

namespace bkcli {

// One channel's count: errors over bits, and whether the checker is locked to its pattern.
struct ChannelCount {
  int channel = 0;
  bool locked = false;
  uint64_t errors = 0;
  double bits = 0.0;
  double ber = 0.0;  // not a number when the channel is not locked or nothing was compared
};

// Sets the pattern code on each channel's generator and checker and switches the
// transmitter and the receiver on.
void set_up_channels(const Session& s, const std::vector<int>& channels, int pattern,
                     Progress& progress);

// The line rate (Gbit/s) of every channel of the board as the board stores it.
std::vector<double> stored_line_rates(const Session& s, Progress& progress);

// A gated count over `gate` x 25000 bits of every channel; the entries of `channels`.
// A gate longer than kLongestGate is counted in parts of at most that gate, whose errors
// and bits are added up: the instrument's 32-bit error counter cannot wrap in a part (it
// holds fewer bits than 2^32), so no count is ever taken modulo 2^32.
std::vector<ChannelCount> instant_ber(const Session& s, uint64_t gate,
                                      const std::vector<int>& channels);
inline constexpr uint32_t kLongestGate = 171798;  // 4.29e9 bits < 2^32

// The claim "BER <= limit with confidence CL" and what proves or breaks it.
struct Claim {
  double limit = 0.0;  // 0: no claim
  double confidence = 0.95;
  bool active() const { return limit > 0; }
};
// The claim's state after a count: its bounds from the bits so far and the verdict.
struct ClaimState {
  double upper = NAN, lower = NAN;  // BER bounds at the claim's confidence
  double bits_needed = NAN;         // bits that prove the claim if no further error comes
  int verdict = 0;                  // 0 undecided, 1 pass, 2 fail (bertkit_ber_verdict)
};
ClaimState judge(const Claim& claim, const ChannelCount& c);
const char* verdict_word(int verdict);  // "undecided", "pass", "fail"

// Instant counts, gate after gate, until the claim is proven or broken on every locked
// channel, or `max_bits` were counted; each gate the bits still needed without a further
// error (at most kLongestGate). `on_gate` is called after each gate with the totals.
std::vector<ChannelCount> instant_until_decided(
    const Session& s, const std::vector<int>& channels, const Claim& claim, double max_bits,
    const std::function<void(const std::vector<ChannelCount>&)>& on_gate);

struct RealTimeRun {
  double seconds = 0.0;  // how long it counted
  bool decided = false;  // ended early: the claim was proven or broken on every channel
  bool interrupted = false;
  std::string interrupted_by;  // "Ctrl-C" or "SIGTERM"
  std::string failure;         // what failed mid-run ("reading the real-time counters failed"), or ""
  std::vector<ChannelCount> final;                 // the last reading
  std::vector<std::vector<ChannelCount>> samples;  // one per reading
  std::vector<double> sample_seconds;              // when each reading was taken, since the start
  std::vector<std::string> sample_times;           // ... as ISO-8601 UTC wall-clock time
};

// How a real-time run shows its readings while it counts.
struct RealTimeView {
  double seconds = 1;      // length of the run (infinity: until stopped)
  double interval = 1.0;   // seconds between readings
  bool live = false;       // redraw a table in place (stdout is a terminal)
  // Called with each reading as it is taken (a streamed line); returns false when the
  // output cannot be written, which ends the run.
  std::function<bool(double seconds, const std::vector<ChannelCount>&)> on_reading;
  // Ends the run early after a reading when it returns true (the claim decided).
  std::function<bool(const std::vector<ChannelCount>&)> done;
};

// "2026-12-26T00:50:01.123Z": the wall clock now, UTC, milliseconds.
std::string iso_time_now();

// The free-running counters: start (clears them first), stop, clear one channel (-1:
// every channel). Starting throws a Failure; stop and clear report whether they worked.
void start_counters(const Session& s);
bool stop_counters(const Session& s);
bool clear_counters(const Session& s, int channel);

// One reading of the free-running counters of `channels` with their lock state: the BER
// from the counters' millisecond timer and `line_rates`; none when the channel is not
// locked. False (and `out` untouched) when the counters could not be read.
bool read_real_time(const Session& s, const std::vector<int>& channels,
                    const std::vector<double>& line_rates, std::vector<ChannelCount>* out);

// Clears and starts the free-running counters, reads them every interval until the run
// is over, then stops them. Ctrl-C or SIGTERM ends the run at once with a last reading; a
// failed reading ends it keeping the readings before (run.failure says what failed). The
// BER is worked out from the counters' millisecond timer and the stored line rates;
// unlocked channels have none. Only a failure to start the counters throws.
RealTimeRun real_time_ber(const Session& s, const std::vector<int>& channels,
                          const std::vector<double>& line_rates, const RealTimeView& view);

// Marks every channel that was not locked in one of the readings as giving no result.
// With `hint` the reason also says how to switch a channel on (for a run that did not).
void note_unlocked(const Session& s, const std::vector<std::vector<ChannelCount>>& readings,
                   bool hint = false);

// Table rows and JSON of a set of counts.
Table count_table(const std::vector<ChannelCount>& counts);
Json count_json(const ChannelCount& c);

}  // namespace bkcli
