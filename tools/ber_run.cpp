/*
 * Measures bit-error ratios through the library's C calls and returns them as ChannelCount
 * records, which count_table and count_json turn into output. Channels can first be given a
 * pattern; then either instant_ber makes one gated count or real_time_ber samples free-running
 * counters. The latter needs the result of stored_line_rates, because those counters report
 * elapsed milliseconds and not bits. The library's arrays and the line rates are indexed by
 * channel number, while the returned lists follow the order of the requested channels.
 */
#include "ber_run.h"

#include <signal.h>

#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "bertkit/bertkit.h"
#include "boards.h"
#include "errors.h"

namespace bkcli {
namespace {

constexpr int kLineRateItem = 1;
constexpr double kBitsPerGateUnit = 25000.0;  // shared-gate boards count gate x 25000 bits
constexpr double kBitsPerWord = 64.0;         // per-channel boards count 64-bit words
constexpr std::size_t kSlots = 32;            // per-channel arrays hold every channel

// The handler does nothing but set this flag, since volatile sig_atomic_t is a type a signal
// handler may portably write. It is shared by the whole process, so only one InterruptCatcher
// should live at a time.
volatile sig_atomic_t g_interrupted = 0;
void on_interrupt(int) { g_interrupted = 1; }

// SIGINT ends a real-time run early instead of the process, for as long as it lives.
class InterruptCatcher {
 public:
  InterruptCatcher() {
    // Cleared before the handler is installed, so a Ctrl-C from an earlier run does not end this
    // one at its first check.
    g_interrupted = 0;
    struct sigaction sa {};
    sa.sa_handler = on_interrupt;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &previous_);
  }
  // Puts back the action that was in force before, on every way out of the scope, including an
  // exception.
  ~InterruptCatcher() { sigaction(SIGINT, &previous_, nullptr); }
  bool interrupted() const { return g_interrupted != 0; }

 private:
  struct sigaction previous_ {};
};

std::string channel_text(int ch) { return "channel " + std::to_string(ch); }

bool locked(const Session& s, int ch) { return APIPRBSVerfication(s.index(), ch) != 0; }

}  // namespace

void set_up_channels(const Session& s, const std::vector<int>& channels, int pattern,
                     Progress& progress) {
  const unsigned char ix = s.index();
  // Each channel is completed before the next begins, so a failure part way leaves the earlier
  // channels already changed.
  for (int ch : channels) {
    progress.show("setting pattern " + std::to_string(pattern) + " on " + channel_text(ch) +
                  ", transmitter and receiver on ...");
    require(APISetPRBSPattern(ix, ch, pattern, 0, 0, 0) == 1, "setting the pattern of " + channel_text(ch));
    require(APITXEnable(ix, ch, 1) == 1, "switching on the transmitter of " + channel_text(ch));
    require(APIRXEnable(ix, ch, 1) == 1, "switching on the receiver of " + channel_text(ch));
  }
  progress.clear();
}

std::vector<double> stored_line_rates(const Session& s, Progress& progress) {
  std::vector<double> rates;
  // Covers all channels of the board and not just the selected ones, so that real_time_ber can
  // index the result by channel number.
  for (int ch = 0; ch < s.channels(); ++ch) {
    progress.show("reading the line rate of " + channel_text(ch) + " of " +
                  std::to_string(s.channels()) + " ...");
    double rate = 0.0;
    require(APIMonitor(s.index(), ch, kLineRateItem, &rate) == 1,
            "reading the line rate of " + channel_text(ch));
    rates.push_back(rate);
  }
  progress.clear();
  return rates;
}

std::vector<ChannelCount> instant_ber(const Session& s, uint32_t gate,
                                      const std::vector<int>& channels) {
  const unsigned char ix = s.index();
  require(APISetBERCounter(ix, gate) == 1, "setting the BER gate");
  // The call below gets bare pointers without a length, so both arrays must have room for every
  // channel the board may report.
  std::array<double, kSlots> ber{};
  std::array<int, kSlots> counts{};
  require(apiDoInstantBERDetailed(ix, ber.data(), counts.data()) == 1, "the instant BER count");
  const bool per_channel = board_kind(s.board_type()).per_channel_gate;
  std::vector<ChannelCount> out;
  for (int ch : channels) {
    ChannelCount c;
    c.channel = ch;
    c.locked = locked(s, ch);
    const auto i = static_cast<std::size_t>(ch);
    c.ber = ber[i];
    // Per-channel boards report the words compared, the others the errors.
    const auto count = static_cast<uint32_t>(counts[i]);
    // A shared gate of 1000 gives 1000 x 25000 = 2.5e7 bits for each channel. On a per-channel
    // board a count of 1000000 words gives 6.4e7 bits.
    c.bits = per_channel ? count * kBitsPerWord : gate * kBitsPerGateUnit;
    // Per-channel boards give no error count, so it is worked back from the ratio: 1e-6 over 6.4e7
    // bits is 64 errors. NaN is replaced by 0 first, because llround has no defined result for it.
    c.errors = per_channel ? static_cast<uint64_t>(std::llround(std::isnan(c.ber) ? 0.0 : c.ber * c.bits))
                           : count;
    out.push_back(c);
  }
  return out;
}

RealTimeRun real_time_ber(const Session& s, const std::vector<int>& channels,
                          const std::vector<double>& line_rates, int seconds, bool live) {
  const unsigned char ix = s.index();
  using clock = std::chrono::steady_clock;
  InterruptCatcher ctrl_c;
  LiveBlock view;
  RealTimeRun run;
  require(APIRealTimeBEREnable(ix, 1) == 1, "starting the real-time counters");
  const auto start = clock::now();
  // Ctrl-C ends the wait at once; the counters are read a last time before they stop.
  for (int second = 1; second <= seconds; ++second) {
    // Due times are counted from the start and not from the last reading, so the time spent
    // reading does not add up over a long run.
    const auto due = start + std::chrono::seconds(second);
    // Sleeps last at most 50 ms, so the flag is looked at often. If the due time passes between
    // the two clock reads, the duration is negative and sleep_for returns at once.
    while (clock::now() < due && !ctrl_c.interrupted())
      std::this_thread::sleep_for(std::min<clock::duration>(due - clock::now(), std::chrono::milliseconds(50)));
    std::array<uint64_t, kSlots> errors{};
    std::array<int, kSlots> ms{};
    if (APIReadRealTimeBER(ix, errors.data(), ms.data()) != 1) {
      // The counters are switched off before the failure is reported, so they are not left
      // running.
      APIRealTimeBEREnable(ix, 0);
      operation_failed("reading the real-time counters");
    }
    std::vector<ChannelCount> sample;
    for (int ch : channels) {
      const auto i = static_cast<std::size_t>(ch);
      ChannelCount c;
      c.channel = ch;
      c.locked = locked(s, ch);
      c.errors = errors[i];
      // Gbit/s times milliseconds: 25 Gbit/s over 1000 ms is 25 x 1e9 x 1000 / 1000 = 2.5e10 bits.
      c.bits = line_rates[i] * 1e9 * static_cast<uint32_t>(ms[i]) / 1000.0;
      c.ber = c.bits > 0 ? static_cast<double>(c.errors) / c.bits : NAN;
      sample.push_back(c);
    }
    run.seconds = std::chrono::duration<double>(clock::now() - start).count();
    run.samples.push_back(sample);
    if (live) {
      std::vector<std::string> lines{"real-time BER, " + format_fixed(run.seconds, 0) + " of " +
                                     std::to_string(seconds) + " s (Ctrl-C stops)"};
      for (const auto& l : count_table(sample).lines()) lines.push_back("  " + l);
      view.draw(lines);
    }
    // Tested only after the sample is stored, so an interrupted run still ends with a reading
    // taken at Ctrl-C.
    if (ctrl_c.interrupted()) break;
  }
  run.interrupted = ctrl_c.interrupted();
  require(APIRealTimeBEREnable(ix, 0) == 1, "stopping the real-time counters");
  // Samples are treated as running totals: the last one stands for the whole run and nothing is
  // summed.
  if (!run.samples.empty()) run.final = run.samples.back();
  return run;
}

Table count_table(const std::vector<ChannelCount>& counts) {
  Table t({"channel", "locked", "errors", "bits", "BER"});
  for (const auto& c : counts)
    t.add({std::to_string(c.channel), c.locked ? "yes" : "no", format_count(c.errors),
           format_bits(c.bits), format_ber(c.ber)});
  return t;
}

Json count_json(const ChannelCount& c) {
  Json j;
  j["channel"] = c.channel;
  j["locked"] = c.locked;
  j["errors"] = c.errors;
  j["bits"] = json_number(c.bits);
  // The ratio can be NaN, which JSON has no number for, hence json_number instead of a plain
  // assignment.
  j["ber"] = json_number(c.ber);
  return j;
}

}  // namespace bkcli
