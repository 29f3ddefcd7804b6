#include "run/ber_run.h"

#include <array>
#include <chrono>
#include <cmath>
#include <thread>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "boards.h"
#include "errors.h"
#include "interrupt.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

constexpr double kBitsPerGateUnit = 25000.0;  // shared-gate boards count gate x 25000 bits
constexpr double kBitsPerWord = 64.0;         // per-channel boards count 64-bit words
constexpr std::size_t kSlots = 32;            // per-channel arrays hold every channel

std::string channel_text(int ch) { return "channel " + std::to_string(ch); }

// ": <the library's reason>" of the last failed call, or "".
std::string library_reason(const Session& s) {
  const std::string why = bertkit_last_error(s.index());
  return why.empty() ? "" : ": " + why;
}

bool locked(const Session& s, int ch) { return APIPRBSVerfication(s.index(), ch) != 0; }

}  // namespace

void set_up_channels(const Session& s, const std::vector<int>& channels, int pattern,
                     Progress& progress) {
  const unsigned char ix = s.index();
  for (int ch : channels) {
    progress.show("setting pattern " + std::to_string(pattern) + " on " + channel_text(ch) +
                  ", transmitter and receiver on ...");
    require(APISetPRBSPattern(ix, ch, pattern, 0, 0, 0) == 1, "setting the pattern of " + channel_text(ch));
    require(APITXEnable(ix, ch, 1) == 1, "switching on the transmitter of " + channel_text(ch));
    require(APIRXEnable(ix, ch, 1) == 1, "switching on the receiver of " + channel_text(ch));
  }
  progress.clear();
}

std::vector<double> stored_line_rates(const Session& s, Progress&) { return session_line_rates(s); }

std::vector<ChannelCount> instant_ber(const Session& s, uint32_t gate,
                                      const std::vector<int>& channels) {
  const unsigned char ix = s.index();
  require(APISetBERCounter(ix, gate) == 1, "setting the BER gate");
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
    c.ber = c.locked ? ber[i] : NAN;  // an unlocked checker compared nothing
    // Per-channel boards report the words compared, the others the errors.
    const auto count = static_cast<uint32_t>(counts[i]);
    c.bits = per_channel ? count * kBitsPerWord : gate * kBitsPerGateUnit;
    c.errors = per_channel ? static_cast<uint64_t>(std::llround(std::isnan(ber[i]) ? 0.0 : ber[i] * c.bits))
                           : count;
    out.push_back(c);
  }
  recorded(0.0, out, gate);
  return out;
}

void start_counters(const Session& s) {
  require(APIRealTimeBEREnable(s.index(), 1) == 1, "starting the real-time counters");
}

bool stop_counters(const Session& s) { return APIRealTimeBEREnable(s.index(), 0) == 1; }

bool clear_counters(const Session& s, int channel) {
  if (channel >= 0) return apiBERClearErrorCounters(s.index(), channel) == 1;
  bool ok = true;
  for (int ch = 0; ch < s.addressable_channels(); ++ch)
    ok = apiBERClearErrorCounters(s.index(), ch) == 1 && ok;
  return ok;
}

bool read_real_time(const Session& s, const std::vector<int>& channels,
                    const std::vector<double>& line_rates, std::vector<ChannelCount>* out) {
  std::array<uint64_t, kSlots> errors{};
  std::array<int, kSlots> ms{};
  if (APIReadRealTimeBER(s.index(), errors.data(), ms.data()) != 1) return false;
  std::vector<ChannelCount> sample;
  for (int ch : channels) {
    const auto i = static_cast<std::size_t>(ch);
    ChannelCount c;
    c.channel = ch;
    c.locked = locked(s, ch);
    c.errors = errors[i];
    const double rate = i < line_rates.size() ? line_rates[i] : 0.0;
    c.bits = rate * 1e9 * static_cast<uint32_t>(ms[i]) / 1000.0;
    c.ber = c.locked && c.bits > 0 ? static_cast<double>(c.errors) / c.bits : NAN;
    sample.push_back(c);
  }
  *out = std::move(sample);
  return true;
}

RealTimeRun real_time_ber(const Session& s, const std::vector<int>& channels,
                          const std::vector<double>& line_rates, const RealTimeView& v) {
  using clock = std::chrono::steady_clock;
  StopScope stop;
  LiveBlock live;
  RealTimeRun run;
  start_counters(s);
  const auto start = clock::now();
  auto after = [&](double seconds) {
    return start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  };
  const clock::time_point end = after(v.seconds);
  const double step = v.interval > 0 ? v.interval : 1.0;
  // Ctrl-C ends the wait at once; the counters are read a last time before they stop,
  // even when the stop came before the first wait began.
  for (int k = 1;; ++k) {
    const clock::time_point due = std::min(end, after(step * k));
    while (clock::now() < due && !stop_requested())
      std::this_thread::sleep_for(std::min<clock::duration>(due - clock::now(), std::chrono::milliseconds(50)));
    std::vector<ChannelCount> sample;
    const bool read = read_real_time(s, channels, line_rates, &sample);
    const double elapsed = std::chrono::duration<double>(clock::now() - start).count();
    if (!read) {
      // A stop signal may have cut the exchange short: that is an interruption.
      if (!stop_requested())
        run.failure = "reading the real-time counters failed after " + format_fixed(elapsed, 1) +
                      " s" + library_reason(s);
      break;
    }
    run.seconds = elapsed;
    run.samples.push_back(sample);
    run.sample_seconds.push_back(elapsed);
    recorded(elapsed, sample);
    if (v.live) {
      std::vector<std::string> lines{"real-time BER, " + format_fixed(run.seconds, 0) + " of " +
                                     std::to_string(v.seconds) + " s (Ctrl-C stops)"};
      for (const auto& l : count_table(sample).lines()) lines.push_back("  " + l);
      live.draw(lines);
    }
    if (v.on_reading && !v.on_reading(elapsed, sample)) {
      run.failure = "cannot write the output";
      break;
    }
    if (due >= end || stop_requested()) break;
  }
  run.interrupted = stop_requested();
  if (run.interrupted) run.interrupted_by = stop_reason();
  // The counters are stopped whatever ended the run.
  if (!stop_counters(s) && run.failure.empty())
    run.failure = "stopping the real-time counters failed" + library_reason(s);
  if (!run.samples.empty()) run.final = run.samples.back();
  return run;
}

void note_unlocked(const Session& s, const std::vector<std::vector<ChannelCount>>& readings,
                   bool hint) {
  const std::string why = std::string("not locked to its pattern") +
                          (hint ? "; --pattern P sets one and switches the channel on" : "");
  for (const auto& reading : readings)
    for (const auto& c : reading)
      if (!c.locked) s.channel_failed(c.channel, why);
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
  j["ber"] = json_number(c.ber);
  return j;
}

}  // namespace bkcli
