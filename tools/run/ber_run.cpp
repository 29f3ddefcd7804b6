/*
 * Drives bit-error counting on one board, either in gated bursts or from free-running counters,
 * and turns both into the same per-channel record of lock, errors, bits and BER. The gated path
 * counts in parts through one_gate, sums them with add_part and gets its ratios from finish_ber; a
 * claim can decide how long it goes on. The free-running path starts the counters, polls them
 * through read_real_time on a fixed time grid and stops them after the loop. Lock state gates the
 * ratio in both paths: an unlocked channel gets NaN as its BER. The tables and JSON at the end
 * take records from either path.
 */
#include "run/ber_run.h"

#include <array>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cmath>
#include <thread>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "interrupt.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

constexpr double kBitsPerGateUnit = 25000.0;  // shared-gate boards count gate x 25000 bits
constexpr double kBitsPerWord = 64.0;         // per-channel boards count 64-bit words
// The library fills arrays of this size and the code indexes them by channel number, so a
// requested channel must lie in 0 to 31.
constexpr std::size_t kSlots = 32;            // per-channel arrays hold every channel

std::string channel_text(int ch) { return "channel " + std::to_string(ch); }

// ": <the library's reason>" of the last failed call, or "".
std::string library_reason(const Session& s) {
  const std::string why = bertkit_last_error(s.index());
  return why.empty() ? "" : ": " + why;
}

// A fresh query on each call. The counting functions ask after they have fetched the counts, so
// the answer describes the moment just after the count, not the whole of it.
bool locked(const Session& s, int ch) { return APIPRBSVerfication(s.index(), ch) != 0; }

}  // namespace

// The first call that fails ends the set-up there; channels handled before it keep their new
// pattern and stay switched on.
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

namespace {

// One gated count of at most kLongestGate.
std::vector<ChannelCount> one_gate(const Session& s, uint32_t gate, const std::vector<int>& channels) {
  const unsigned char ix = s.index();
  require(APISetBERCounter(ix, gate) == 1, "setting the BER gate");
  std::array<double, kSlots> ber{};
  std::array<int, kSlots> counts{};
  require(apiDoInstantBERDetailed(ix, ber.data(), counts.data()) == 1, "the instant BER count");
  // Boards differ in what the integer array means. With a per-channel gate it holds compared
  // words, and errors are recovered from the ratio: 1,000,000 words are 64,000,000 bits, and a BER
  // of 1.25e-7 gives 8 errors. Otherwise it holds errors and the bits follow from the gate.
  // Rounding keeps a product just under a whole number from losing an error, and a NaN ratio
  // counts as no errors.
  const bool per_channel = s.board().per_channel_gate != 0;
  std::vector<ChannelCount> out;
  for (int ch : channels) {
    ChannelCount c;
    c.channel = ch;
    c.locked = locked(s, ch);
    const auto i = static_cast<std::size_t>(ch);
    // Per-channel boards report the words compared, the others the errors.
    const auto count = static_cast<uint32_t>(counts[i]);
    c.bits = per_channel ? count * kBitsPerWord : gate * kBitsPerGateUnit;
    c.errors = per_channel ? static_cast<uint64_t>(std::llround(std::isnan(ber[i]) ? 0.0 : ber[i] * c.bits))
                           : count;
    out.push_back(c);
  }
  return out;
}

// Adds a part's counts to the totals (the first part gives them); a channel is locked
// only when it was locked in every part.
void add_part(std::vector<ChannelCount>& total, const std::vector<ChannelCount>& part) {
  if (total.empty()) {
    total = part;
    return;
  }
  // Entries are paired by position, which works because every part was built from the same channel
  // list in the same order. The ratio is left stale here, so finish_ber must run before anyone
  // reads it.
  for (std::size_t k = 0; k < total.size(); ++k) {
    total[k].errors += part[k].errors;
    total[k].bits += part[k].bits;
    total[k].locked = total[k].locked && part[k].locked;
  }
}

void finish_ber(std::vector<ChannelCount>& counts) {
  for (auto& c : counts)
    c.ber = c.locked && c.bits > 0 ? static_cast<double>(c.errors) / c.bits : NAN;  // an unlocked checker compared nothing
}

}  // namespace

std::vector<ChannelCount> instant_ber(const Session& s, uint64_t gate,
                                      const std::vector<int>& channels) {
  std::vector<ChannelCount> total;
  // A gate of 400000 runs as 171798, 171798 and 56404. A gate of 0 counts nothing and yields an
  // empty list.
  for (uint64_t left = gate; left > 0;) {
    const auto part = static_cast<uint32_t>(std::min<uint64_t>(left, kLongestGate));
    add_part(total, one_gate(s, part, channels));
    left -= part;
  }
  finish_ber(total);
  recorded(0.0, total, static_cast<uint32_t>(std::min<uint64_t>(gate, 0xFFFFFFFFu)));
  return total;
}

ClaimState judge(const Claim& claim, const ChannelCount& c) {
  ClaimState st;
  // Without a claim, a lock or any bits there is nothing to judge: the bounds stay NaN and the
  // verdict stays 0, which prints as undecided. The negated comparison also turns away a NaN bit
  // count.
  if (!claim.active() || !c.locked || !(c.bits > 0)) return st;
  const auto e = static_cast<double>(c.errors);
  st.upper = bertkit_ber_upper_bound(e, c.bits, claim.confidence);
  st.lower = bertkit_ber_lower_bound(e, c.bits, claim.confidence);
  st.bits_needed = bertkit_ber_bits_needed(claim.limit, claim.confidence, e);
  st.verdict = bertkit_ber_verdict(e, c.bits, claim.limit, claim.confidence);
  return st;
}

const char* verdict_word(int verdict) {
  return verdict == 1 ? "pass" : verdict == 2 ? "fail" : "undecided";
}

std::vector<ChannelCount> instant_until_decided(
    const Session& s, const std::vector<int>& channels, const Claim& claim, double max_bits,
    const std::function<void(const std::vector<ChannelCount>&)>& on_gate) {
  StopScope stop;
  std::vector<ChannelCount> total;
  for (;;) {
    // The bits still needed by the channel that needs most, were no further error to come.
    double needed = 0;
    // Before the first gate there are no totals, so each channel is taken as locked with zero
    // counts and asks for the full error-free amount. Later the running totals replace that
    // assumption.
    for (int ch : channels) {
      ChannelCount c;
      c.channel = ch;
      c.locked = true;
      for (const auto& t : total)
        if (t.channel == ch) c = t;
      // Unlocked channels ask for no bits. add_part never restores a lost lock, so once every
      // channel has lost it the need stays 0 and the loop ends.
      if (!c.locked) continue;
      const ClaimState st = judge(claim, c);
      // A decided channel stops asking for bits, which matters for a failed one whose errors would
      // keep raising its need. It is still counted in later gates run for the others.
      if (st.verdict != 0 && c.bits > 0) continue;
      needed = std::max(needed, bertkit_ber_bits_needed(claim.limit, claim.confidence,
                                                        static_cast<double>(c.errors)) - c.bits);
    }
    // The first channel's bits stand for the progress of the whole run against max_bits.
    const double counted = total.empty() ? 0.0 : total.front().bits;
    if (needed <= 0 || counted >= max_bits || stop_requested()) break;
    const double want = std::min(needed, max_bits - counted);
    // Rounded up to whole gate units: 3e9 bits give a gate of 120000, and 10000 bits still give 1,
    // so each pass makes progress. The rounding can carry the total slightly past max_bits.
    const auto gate = static_cast<uint32_t>(
        std::clamp(std::ceil(want / kBitsPerGateUnit), 1.0, static_cast<double>(kLongestGate)));
    add_part(total, one_gate(s, gate, channels));
    finish_ber(total);
    if (on_gate) on_gate(total);
  }
  finish_ber(total);
  recorded(0.0, total);
  return total;
}

std::string iso_time_now() {
  const auto now = std::chrono::system_clock::now();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(ms / 1000);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[40];
  // strftime returns the length written, so the milliseconds go on directly behind the seconds.
  // 1500 ms since the epoch splits into second 1 and ".500Z".
  const std::size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%S", &tm);
  std::snprintf(buf + n, sizeof buf - n, ".%03dZ", static_cast<int>(ms % 1000));
  return buf;
}

void start_counters(const Session& s) {
  require(APIRealTimeBEREnable(s.index(), 1) == 1, "starting the real-time counters");
}

bool stop_counters(const Session& s) { return APIRealTimeBEREnable(s.index(), 0) == 1; }

bool clear_counters(const Session& s, int channel) {
  if (channel >= 0) return apiBERClearErrorCounters(s.index(), channel) == 1;
  // In the loop the clear stands before "&& ok", so a channel that fails does not keep the later
  // ones from being cleared; one failure still makes the result false.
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
    // A channel without a stored rate gets 0 bits and therefore no BER, rather than an
    // out-of-range read.
    const double rate = i < line_rates.size() ? line_rates[i] : 0.0;
    // Gbit/s times milliseconds: 25 Gbit/s over 2000 ms is 5e10 bits. The unsigned cast keeps the
    // timer positive beyond 2^31 ms, about 24.8 days.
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
  // Due times are measured from the start, not from the previous reading, so slow readings do not
  // add up to a drift. A 2.5 s run at 1 s intervals reads at 1, 2 and 2.5 s.
  auto after = [&](double seconds) {
    return start + std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(seconds));
  };
  const bool endless = !std::isfinite(v.seconds);
  // An infinite length cannot be converted to a clock duration, so an endless run gets the latest
  // representable time instead.
  const clock::time_point end = endless ? clock::time_point::max() : after(v.seconds);
  // A zero or negative interval would make every reading due at once; it falls back to one second.
  const double step = v.interval > 0 ? v.interval : 1.0;
  // Ctrl-C ends the wait at once; the counters are read a last time before they stop,
  // even when the stop came before the first wait began.
  for (int k = 1;; ++k) {
    const clock::time_point due = endless ? after(step * k) : std::min(end, after(step * k));
    // Sleeps are cut to 50 ms so that a stop request is noticed quickly. When a reading overran
    // the next due time, the loop body is skipped and the next reading follows immediately.
    while (clock::now() < due && !stop_requested())
      std::this_thread::sleep_for(std::min<clock::duration>(due - clock::now(), std::chrono::milliseconds(50)));
    std::vector<ChannelCount> sample;
    const bool read = read_real_time(s, channels, line_rates, &sample);
    // Host time, used for display and time stamps; the BER rests on the board's own timer.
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
    run.sample_times.push_back(iso_time_now());
    recorded(elapsed, sample);
    if (v.live) {
      std::vector<std::string> lines{"real-time BER, " + format_fixed(run.seconds, 0) +
                                     (endless ? "" : " of " + format_exact(v.seconds)) + " s (Ctrl-C stops)"};
      for (const auto& l : count_table(sample).lines()) lines.push_back("  " + l);
      live.draw(lines);
    }
    // The reading is handed out before the claim is tested, so the one that decides the run is
    // also streamed.
    if (v.on_reading && !v.on_reading(elapsed, sample)) {
      run.failure = "cannot write the output";
      break;
    }
    if (v.done && v.done(sample)) {
      run.decided = true;
      break;
    }
    // Tested after the reading, which is what gives an interrupted run its last sample.
    if (due >= end || stop_requested()) break;
  }
  run.interrupted = stop_requested();
  if (run.interrupted) run.interrupted_by = stop_reason();
  // The counters are stopped whatever ended the run.
  if (!stop_counters(s) && run.failure.empty())
    run.failure = "stopping the real-time counters failed" + library_reason(s);
  // Stays empty when the very first reading failed.
  if (!run.samples.empty()) run.final = run.samples.back();
  return run;
}

// One unlocked reading among many is enough to mark a channel, and a channel unlocked in several
// is reported once for each.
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
    t.add({std::to_string(c.channel), c.locked ? "yes" : "no",
           c.locked ? format_count(c.errors) : "\u2014", c.locked ? format_bits(c.bits) : "\u2014",
           format_ber(c.ber)});
  return t;
}

// The keys are present for every channel, locked or not, so readers of the output see one shape.
Json count_json(const ChannelCount& c) {
  Json j;
  j["channel"] = c.channel;
  j["locked"] = c.locked;
  // An unlocked checker compared nothing: no counts, not zeros.
  j["errors"] = c.locked ? Json(c.errors) : Json(nullptr);
  j["bits"] = c.locked ? json_number(c.bits) : Json(nullptr);
  j["ber"] = json_number(c.ber);
  return j;
}

}  // namespace bkcli
