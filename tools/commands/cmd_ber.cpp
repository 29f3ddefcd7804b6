// bertkit ber: the instant (gated) BER, a real-time run or soak log with live counts, and
// the verdict of a claim "BER <= LIMIT with confidence CL" from the bits counted.
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "commands/commands.h"
#include "errors.h"
#include "run/ber_run.h"
#include "store/recorder.h"

namespace bkcli {
namespace {

// The options as typed. gate, seconds, duration and max_bits stay text until run and instant parse
// them, which lets an empty string mean not given. The zero defaults of interval and limit lie
// outside the ranges their options accept, so 0 can only mean the option was left out.
struct BerOptions {
  CommonOptions common;
  std::string channel = "all";
  std::string pattern;  // empty: leave the channels as they are
  std::string gate = "1000";
  std::string seconds, duration;  // a real-time run of this length
  bool continuous = false;        // a real-time run until Ctrl-C (or the claim is decided)
  double interval = 0.0;          // 0: no stream of readings
  bool csv = false;
  double limit = 0.0;             // 0: no claim
  double confidence = 0.95;
  std::string max_bits;           // instant claim: give up after this many bits
  StoreOptions store;
};

// Did everything printed so far reach stdout?
bool output_ok() { return std::fflush(stdout) == 0 && std::ferror(stdout) == 0; }

// NaN and infinity become an empty field, so a reader of the CSV doesn't have to parse nan or inf.
std::string csv_number(double v) { return std::isfinite(v) ? format_exact(v) : ""; }

// The columns of every CSV the command writes: one layout for instant counts, real-time
// summaries and streamed soak logs, so one reader takes them all.
constexpr const char* kCsvHeader =
    "time,elapsed_s,channel,locked,errors,bits,ber,ber_upper_bound,verdict,interval_errors,"
    "interval_bits,event";

// One CSV row before formatting, shared by instant counts, real-time summaries and the stream.
// judged and interval tell csv_row whether the claim and interval fields mean anything; without
// them, a default of 0 interval errors would read as an error-free interval.
struct Row {
  std::string time;
  double elapsed = 0;
  ChannelCount count;
  ClaimState claim;
  bool judged = false;
  bool interval = false;  // the interval fields hold values
  uint64_t interval_errors = 0;
  double interval_bits = 0;
  std::string event;
};

// judge is called even with no claim; judged is then false and csv_row leaves the claim's columns
// empty. Only Stream::reading passes interval as true, and it fills in the interval counts and the
// event afterwards.
Row make_row(const std::string& time, double elapsed, const ChannelCount& c, const Claim& claim,
             bool interval = false) {
  Row r;
  r.time = time, r.elapsed = elapsed, r.count = c, r.claim = judge(claim, c);
  r.judged = claim.active(), r.interval = interval;
  return r;
}

// Writes twelve fields in the order of kCsvHeader, so the two must be changed together. A field
// without a value stays empty but keeps its comma: an instant count with no claim has five commas
// after its BER, leaving upper bound, verdict, both interval counts and event empty.
std::string csv_row(const Row& r) {
  const ChannelCount& c = r.count;
  std::string line = r.time + "," + format_fixed(r.elapsed, 3) + "," + std::to_string(c.channel) +
                     "," + (c.locked ? "true" : "false") + ",";
  // Errors and bits are blanked by the lock state, because a plain 0 would look like a measured
  // count. The BER has no such test and relies on csv_number to blank a value that is not finite.
  line += (c.locked ? std::to_string(c.errors) : "") + "," + (c.locked ? csv_number(c.bits) : "") +
          "," + csv_number(c.ber) + ",";
  line += (r.judged ? csv_number(r.claim.upper) : "") + "," +
          (r.judged && c.locked ? verdict_word(r.claim.verdict) : "") + ",";
  line += (r.interval && c.locked ? std::to_string(r.interval_errors) : "") + "," +
          (r.interval && c.locked ? csv_number(r.interval_bits) : "") + "," + r.event;
  return line;
}

// Null without a claim, so documents keep their claim member either way. The last member is the
// count needed with zero errors: about 3.0e12 bits for a limit of 1e-12 at 95 %.
Json claim_json(const Claim& claim) {
  if (!claim.active()) return nullptr;
  return {{"ber_limit", claim.limit},
          {"confidence", claim.confidence},
          {"bits_needed_error_free", json_number(bertkit_ber_bits_needed(claim.limit, claim.confidence, 0))}};
}

// A count with the claim's bounds and verdict.
Json judged_json(const ChannelCount& c, const Claim& claim) {
  // Without a claim, the count goes out just as count_json made it. With one, an unlocked channel
  // still gets the same four extra members as the others, but its verdict is null.
  Json j = count_json(c);
  if (!claim.active()) return j;
  const ClaimState st = judge(claim, c);
  j["ber_upper_bound"] = json_number(st.upper);
  j["ber_lower_bound"] = json_number(st.lower);
  j["bits_needed"] = json_number(st.bits_needed);
  j["verdict"] = c.locked ? Json(verdict_word(st.verdict)) : Json(nullptr);
  return j;
}

// The bound for a text table, with a dash where there is no finite value.
std::string bound_text(double v) { return std::isfinite(v) ? format_ber(v) : "\u2014"; }

// The verdict of the whole command from the channels' claims; 0 with no claim.
// A failed claim is reported first (7), then channels without a result (5), then claims
// the bits did not decide (9); all passed: 0.
int claim_exit(const Session& session, const Claim& claim, const std::vector<ChannelCount>& final) {
  // With no claim there is nothing to judge or record, and the session's own code stands.
  if (!claim.active()) return session.verdict();
  std::string failed, open;
  for (const auto& c : final) {
    // Unlocked channels are left to session.verdict() below; judging them would report a claim as
    // undecided where there was no measurement.
    if (!c.locked) continue;
    const ClaimState st = judge(claim, c);
    if (Recorder* r = Recorder::current()) {
      store::Verdict v;
      v.channel = c.channel, v.quantity = "ber", v.limit = claim.limit, v.measured = c.ber;
      v.bound = st.upper, v.confidence = claim.confidence, v.bits = c.bits;
      // Only verdict 1 is stored as a pass. Broken (2) and undecided (0) both store false, so the
      // note carries the verdict's word as well.
      v.errors = static_cast<int64_t>(c.errors), v.pass = st.verdict == 1;
      v.note = verdict_word(st.verdict);
      r->verdict(v);
    }
    char text[200];
    if (st.verdict == 2) {
      std::snprintf(text, sizeof text, "channel %d: %llu errors in %.3e bits, BER above %.2e with %g %% confidence",
                    c.channel, static_cast<unsigned long long>(c.errors), c.bits, st.lower,
                    claim.confidence * 100);
      failed += (failed.empty() ? "" : "; ") + std::string(text);
    } else if (st.verdict == 0) {
      // The sum gives the larger of bits counted and bits needed, so the text can't ask for fewer
      // than were counted: 1e12 counted with 3e12 needed shows 3e12, and 4e12 counted with 3e12
      // needed shows 4e12. fmax also turns a NaN need into 0, which leaves the counted bits.
      std::snprintf(text, sizeof text, "channel %d: %.3e of the %.3e bits needed, upper bound %.2e",
                    c.channel, c.bits, c.bits + std::fmax(0.0, st.bits_needed - c.bits), st.upper);
      open += (open.empty() ? "" : "; ") + std::string(text);
    }
  }
  char limit[64];
  std::snprintf(limit, sizeof limit, "BER <= %.2e", claim.limit);
  // The report on stdout has to come out before the verdict on stderr when both go to the same
  // terminal.
  std::fflush(stdout);
  // The order of these tests sets the code. With channel 0 broken, channel 1 unlocked and channel
  // 2 short of bits, the result is 7; if channel 0 had passed it would be 5, and with channel 1
  // locked and passing too, 9.
  if (!failed.empty()) {
    session.verdict();  // also names the channels without a result
    std::fprintf(stderr, "bertkit: fail, %s is broken: %s\n", limit, failed.c_str());
    return kExitFail;
  }
  if (const int v = session.verdict(); v != kExitOk) return v;
  if (!open.empty()) {
    std::fprintf(stderr, "bertkit: not proven, %s needs more bits: %s\n", limit, open.c_str());
    return kExitUndecided;
  }
  return kExitOk;
}

// Counts in one of two ways, with a single gate or gate after gate until the claim is decided,
// then prints the counts as JSON, CSV or a table. The document j arrives by value with its common
// members set, and only the JSON branch adds to it.
int instant(const BerOptions& o, const Session& session, const std::vector<int>& channels,
            const Claim& claim, Json j, Progress& progress) {
  std::vector<ChannelCount> counts;
  uint64_t gate = 0;
  if (claim.active()) {
    const double needed = bertkit_ber_bits_needed(claim.limit, claim.confidence, 0);
    // The default cap leaves room for some errors: a limit of 1e-12 at 95 % needs about 3.0e12
    // error-free bits, so counting gives up at about 3.0e13.
    const double max_bits =
        o.max_bits.empty() ? 10 * needed : parse_number(o.max_bits, "--max-bits", 1, 1e18);
    // The progress line takes the first channel's bits to stand for all of them; the test for
    // empty keeps front() from being called on a list without elements.
    counts = instant_until_decided(session, channels, claim, max_bits, [&](const auto& total) {
      if (!total.empty())
        progress.show("counting: " + format_bits(total.front().bits) + " of " + format_bits(needed) +
                      " bits ...");
    });
  } else {
    gate = static_cast<uint64_t>(parse_integer(o.gate, "--gate", 1, 0xFFFFFFFFLL));
    progress.show("counting ...");
    counts = instant_ber(session, gate, channels);
  }
  // The progress text is cleared before anything else is printed, so the two don't run into each
  // other.
  progress.clear();
  // The braces wrap the counts as a list of one sample, the shape in which the real-time path
  // passes its samples.
  note_unlocked(session, {counts}, o.pattern.empty());
  const std::string now = iso_time_now();
  if (o.common.json) {
    j["mode"] = "instant";
    // A claim ignores --gate and counts through instant_until_decided, so there is no single gate
    // to report.
    j["gate"] = claim.active() ? Json(nullptr) : Json(gate);
    j["claim"] = claim_json(claim);
    Json chans = Json::array();
    for (const auto& c : counts) chans.push_back(judged_json(c, claim));
    j["channels"] = chans;
    print_json(j);
  } else if (o.csv) {
    std::printf("%s\n", kCsvHeader);
    for (const auto& c : counts) {
      // All rows carry the same time, taken once after counting, and 0 elapsed seconds, since an
      // instant count has no running clock.
      const Row r = make_row(now, 0.0, c, claim);
      std::printf("%s\n", csv_row(r).c_str());
    }
  } else {
    if (claim.active()) {
      std::printf("instant BER against BER <= %.2e at %g %% confidence (%.3e error-free bits prove it)\n",
                  claim.limit, claim.confidence * 100,
                  bertkit_ber_bits_needed(claim.limit, claim.confidence, 0));
      Table t({"channel", "locked", "errors", "bits", "BER", "upper bound", "verdict"});
      for (const auto& c : counts) {
        const ClaimState st = judge(claim, c);
        t.add({std::to_string(c.channel), c.locked ? "yes" : "no",
               c.locked ? format_count(c.errors) : "\u2014", c.locked ? format_bits(c.bits) : "\u2014",
               format_ber(c.ber), bound_text(st.upper), c.locked ? verdict_word(st.verdict) : "\u2014"});
      }
      t.print(2);
    } else {
      std::printf("instant BER, gate %llu (gate x 25000 bits)\n", static_cast<unsigned long long>(gate));
      count_table(counts).print(2);
    }
  }
  // Called after the output in each format, so the exit code does not depend on how the counts
  // were printed.
  return claim_exit(session, claim, counts);
}

// The streamed log: a header, one row per channel and reading with the interval's counts,
// lock-loss and lock-regain events, each line flushed as it is written.
class Stream {
 public:
  // Writes the log's header at once, so it precedes the first reading; run must therefore build
  // the Stream before it starts the count. In text mode there is no header here, because the first
  // reading prints the table's own. An infinite seconds marks a run without a set length.
  Stream(const BerOptions& o, const Claim& claim, const Session& s, const std::vector<double>& rates,
         double seconds)
      : o_(o), claim_(claim) {
    const std::string started = iso_time_now();
    if (o.common.json) {
      Json h = new_document("ber");
      h["record"] = "header";
      h["instrument"] = s.endpoint();
      h["board_type"] = s.board_type();
      h["board_serial"] = static_cast<uint32_t>(APIReadBoardSN(s.index()));
      Json r = Json::array();
      for (double v : rates) r.push_back(json_number(v));
      h["line_rates_gbps"] = r;
      // Base 0 lets stoi take hexadecimal with 0x as well as decimal, so 0x10 and 16 give the same
      // number. run has already checked the text and its range, so stoi is not the first to see
      // it.
      h["pattern"] = o.pattern.empty() ? Json(nullptr) : Json(std::stoi(o.pattern, nullptr, 0));
      h["started"] = started;
      h["interval_s"] = o.interval;
      h["seconds"] = json_number(seconds);
      h["claim"] = claim_json(claim);
      std::printf("%s\n", h.dump().c_str());
    } else if (o.csv) {
      // The run's description goes in lines starting with #, ahead of the column names, so a
      // reader that skips such lines finds the same layout as in the other CSV output.
      std::printf("# bertkit ber log (%s)\n# instrument %s, board type %d, board serial %u\n", kSchemaVersion,
                  s.endpoint().c_str(), s.board_type(), static_cast<unsigned>(APIReadBoardSN(s.index())));
      std::string rate_text;
      for (std::size_t i = 0; i < rates.size(); ++i) rate_text += (i ? " " : "") + format_exact(rates[i]);
      std::printf("# line rates %s Gbit/s; pattern %s; interval %s s; length %s; started %s\n",
                  rate_text.c_str(), o.pattern.empty() ? "as found" : o.pattern.c_str(),
                  format_exact(o.interval).c_str(),
                  std::isfinite(seconds) ? (format_exact(seconds) + " s").c_str() : "until stopped",
                  started.c_str());
      if (claim.active())
        std::printf("# claim BER <= %s at %s confidence\n", format_exact(claim.limit).c_str(),
                    format_exact(claim.confidence).c_str());
      std::printf("%s\n", kCsvHeader);
    }
    std::fflush(stdout);
  }

  // Turns one reading into rows by comparing each channel with its previous reading, then prints
  // them in the chosen format. Counts arrive as totals, so the interval values are differences.
  // The result is false once stdout has failed.
  bool reading(double elapsed, const std::vector<ChannelCount>& reading) {
    const std::string now = iso_time_now();
    std::vector<Row> rows;
    for (const auto& c : reading) {
      Row r = make_row(now, elapsed, c, claim_, true);
      const auto before = previous_.find(c.channel);
      const bool had = before != previous_.end();
      // Errors are unsigned, so a total below the previous one would wrap to a huge number if
      // subtracted; the current total is taken instead. After 100 errors, a total of 120 gives 20
      // for the interval, and a total of 5 gives 5. A channel's first reading counts in full.
      r.interval_errors = had && c.errors >= before->second.errors ? c.errors - before->second.errors : c.errors;
      r.interval_bits = had ? c.bits - before->second.bits : c.bits;
      // An event marks a change of lock, not a state: locked, unlocked, unlocked, locked gives
      // lock_lost at the second reading and lock_regained at the fourth. A channel already
      // unlocked at its first reading has no earlier state to compare, so the next line reports it
      // as lost.
      if (had && before->second.locked != c.locked) r.event = c.locked ? "lock_regained" : "lock_lost";
      if (!had && !c.locked) r.event = "lock_lost";
      rows.push_back(r);
      // Stored only after the comparisons above, which need the older value, and for unlocked
      // channels too, so that a regained lock can be noticed.
      previous_[c.channel] = c;
    }
    if (o_.common.json) {
      // In JSON, each event gets its own line ahead of the reading it belongs to. CSV and text
      // carry it in their last column instead.
      for (const auto& r : rows) {
        if (r.event.empty()) continue;
        Json e = new_document("ber");
        e["record"] = "event";
        e["time"] = r.time;
        // Rounded to milliseconds: 12.34567 becomes 12345.67, then 12346, then 12.346.
        e["elapsed_s"] = std::round(r.elapsed * 1000) / 1000;
        e["channel"] = r.count.channel;
        e["event"] = r.event;
        std::printf("%s\n", e.dump().c_str());
      }
      Json j = new_document("ber");
      j["record"] = "reading";
      j["time"] = now;
      j["elapsed_s"] = std::round(elapsed * 1000) / 1000;
      Json chans = Json::array();
      for (const auto& r : rows) {
        Json c = judged_json(r.count, claim_);
        c["interval_errors"] = r.count.locked ? Json(r.interval_errors) : Json(nullptr);
        c["interval_bits"] = r.count.locked ? json_number(r.interval_bits) : Json(nullptr);
        chans.push_back(c);
      }
      j["channels"] = chans;
      std::printf("%s\n", j.dump().c_str());
    } else if (o_.csv) {
      for (const auto& r : rows) std::printf("%s\n", csv_row(r).c_str());
    } else {
      Table t({"time", "elapsed", "channel", "locked", "errors", "bits", "BER", "interval errors", "event"});
      for (const auto& r : rows) {
        const ChannelCount& c = r.count;
        t.add({r.time, format_fixed(elapsed, 2), std::to_string(c.channel), c.locked ? "yes" : "no",
               c.locked ? format_count(c.errors) : "\u2014", c.locked ? format_bits(c.bits) : "\u2014",
               format_ber(c.ber), c.locked ? format_count(r.interval_errors) : "\u2014",
               r.event.empty() ? "-" : r.event});
      }
      auto lines = t.lines();
      // The header once; the columns keep the widths of the first reading's rows.
      for (std::size_t k = first_ ? 0 : 1; k < lines.size(); ++k) std::printf("  %s\n", lines[k].c_str());
    }
    // Cleared in all formats, though only the text table uses it to print its header once.
    first_ = false;
    return output_ok();
  }

 private:
  // Held by reference, so the options must outlive the Stream; the claim is a copy.
  const BerOptions& o_;
  Claim claim_;
  bool first_ = true;
  std::map<int, ChannelCount> previous_;
};

// What the run was asked to do, for the record.
std::vector<store::Setting> given_settings(const BerOptions& o, double seconds, int pattern, const Claim& claim) {
  std::vector<store::Setting> s;
  // Each setting is listed only if it took effect, so a record doesn't show a default that played
  // no part. The gate is left out for a claim and for a real-time run, as neither uses it.
  if (pattern >= 0) s.push_back({-1, "pattern", static_cast<double>(pattern), "", "command"});
  if (seconds == 0 && !claim.active())
    s.push_back({-1, "gate", static_cast<double>(parse_integer(o.gate, "--gate", 1, 0xFFFFFFFFLL)), "", "command"});
  if (seconds > 0) s.push_back({-1, "seconds", seconds, "", "command"});
  if (o.interval > 0) s.push_back({-1, "interval_s", o.interval, "", "command"});
  if (claim.active()) {
    s.push_back({-1, "ber_limit", claim.limit, "", "command"});
    s.push_back({-1, "confidence", claim.confidence, "", "command"});
  }
  return s;
}

// Checks the options, connects, then takes the instant or the real-time path. seconds selects
// between them: 0 is instant, a finite value is a run of that length, and infinity runs until it
// is stopped or the claim is decided.
int run(const BerOptions& o) {
  const int pattern = o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  double seconds = 0;  // 0: instant
  if (!o.seconds.empty()) seconds = parse_duration(o.seconds, "--seconds");
  if (!o.duration.empty()) seconds = parse_duration(o.duration, "--duration");
  if (o.continuous) seconds = std::numeric_limits<double>::infinity();
  if (o.interval > 0 && seconds == 0) usage_error("--interval needs --seconds, --duration or --continuous");
  if (o.csv && o.common.json) usage_error("--csv and --json exclude each other");
  if (!o.max_bits.empty() && (o.limit == 0 || seconds != 0)) usage_error("--max-bits needs --limit and an instant count");
  // The values parsed here and on the next line are dropped; instant parses them again. Doing it
  // now means a mistyped number ends the command before it connects or changes a channel.
  if (!o.max_bits.empty()) parse_number(o.max_bits, "--max-bits", 1, 1e18);
  if (seconds == 0 && o.limit == 0) parse_integer(o.gate, "--gate", 1, 0xFFFFFFFFLL);
  Claim claim;
  claim.limit = o.limit;
  claim.confidence = o.confidence;
  Progress progress;
  Recorder record(o.store, "ber");
  Session session(o.common.host, o.common.timeout_s, progress);
  const std::vector<int> channels = session.select_channels(o.channel);
  // Needs a connected session and the resolved channel list, so it can't move up to where the
  // recorder is created.
  record.begin(session, channels, given_settings(o, seconds, pattern, claim));
  if (pattern >= 0) set_up_channels(session, channels, pattern, progress);

  Json j = new_document("ber");
  j["instrument"] = session.endpoint();
  j["pattern"] = pattern >= 0 ? Json(pattern) : Json(nullptr);
  // All that follows is for real-time runs. The instant path takes a copy of j with its common
  // members filled in.
  if (seconds == 0) return record.done(instant(o, session, channels, claim, j, progress));

  const auto rates = stored_line_rates(session, progress);
  RealTimeView view;
  view.seconds = seconds;
  // Without --interval, the run still takes readings, one a second; these become the samples in
  // the JSON document.
  view.interval = o.interval > 0 ? o.interval : 1.0;
  const bool streaming = o.interval > 0;
  // The live display is kept for plain text without a stream, since JSON, CSV and streamed rows
  // need stdout to themselves.
  view.live = !streaming && !o.common.json && !o.csv && LiveBlock::available();
  std::unique_ptr<Stream> stream;
  if (streaming) {
    stream = std::make_unique<Stream>(o, claim, session, rates, seconds);
    // The callback refers to the local stream pointer, which stays alive for the whole of
    // real_time_ber.
    view.on_reading = [&stream](double t, const std::vector<ChannelCount>& r) { return stream->reading(t, r); };
  }
  if (claim.active())
    view.done = [&claim](const std::vector<ChannelCount>& sample) {
      for (const auto& c : sample)
        if (c.locked && judge(claim, c).verdict == 0) return false;
      return true;
    };
  const RealTimeRun run = real_time_ber(session, channels, rates, view);
  note_unlocked(session, run.samples, o.pattern.empty());

  // The end record comes before the failure and interrupt handling below, so a stream that stopped
  // early still closes with a line saying why.
  if (streaming && o.common.json) {
    Json end = new_document("ber");
    end["record"] = "end";
    end["time"] = iso_time_now();
    end["elapsed_s"] = std::round(run.seconds * 1000) / 1000;
    end["interrupted"] = run.interrupted;
    end["decided"] = run.decided;
    end["failure"] = run.failure.empty() ? Json(nullptr) : Json(run.failure);
    std::printf("%s\n", end.dump().c_str());
    std::fflush(stdout);
  } else if (!streaming && o.common.json) {
    j["mode"] = "real_time";
    j["elapsed_s"] = std::round(run.seconds * 1000) / 1000;
    j["interrupted"] = run.interrupted;
    j["decided"] = run.decided;
    j["failure"] = run.failure.empty() ? Json(nullptr) : Json(run.failure);
    j["claim"] = claim_json(claim);
    Json chans = Json::array();
    for (std::size_t i = 0; i < channels.size(); ++i) {
      // A run that ended before its first reading has no final counts; the channel is then listed
      // by number alone. Otherwise final and each sample are indexed by the position in channels,
      // so the three must keep the same order.
      Json c = run.final.empty() ? Json{{"channel", channels[i]}} : judged_json(run.final[i], claim);
      Json samples = Json::array();
      for (std::size_t k = 0; k < run.samples.size(); ++k) {
        Json sample = count_json(run.samples[k][i]);
        // Dropped because the object that holds the samples already names the channel.
        sample.erase("channel");
        sample["time"] = run.sample_times[k];
        sample["elapsed_s"] = std::round(run.sample_seconds[k] * 1000) / 1000;
        samples.push_back(sample);
      }
      c["samples"] = samples;
      chans.push_back(c);
    }
    j["channels"] = chans;
    print_json(j);
  } else if (!streaming && o.csv) {
    std::printf("%s\n", kCsvHeader);
    // The rows carry the time of the last reading, which is when the counts were taken, and the
    // current time only if there was no reading.
    const std::string when = run.sample_times.empty() ? iso_time_now() : run.sample_times.back();
    for (const auto& c : run.final) {
      const Row r = make_row(when, run.seconds, c, claim);
      std::printf("%s\n", csv_row(r).c_str());
    }
  } else if (!streaming && !view.live && !run.final.empty()) {
    // A run that reached its length shows whole seconds, and one that ended early shows a decimal:
    // 60.002 prints as 60, and an interrupt after 12.34 as 12.3.
    std::printf("real-time BER over %s s\n", format_fixed(run.seconds, run.interrupted || run.decided ? 1 : 0).c_str());
    if (claim.active()) {
      Table t({"channel", "locked", "errors", "bits", "BER", "upper bound", "verdict"});
      for (const auto& c : run.final) {
        const ClaimState st = judge(claim, c);
        t.add({std::to_string(c.channel), c.locked ? "yes" : "no", c.locked ? format_count(c.errors) : "\u2014",
               c.locked ? format_bits(c.bits) : "\u2014", format_ber(c.ber), bound_text(st.upper),
               c.locked ? verdict_word(st.verdict) : "\u2014"});
      }
      t.print(2);
    } else {
      count_table(run.final).print(2);
    }
  }
  // Handled after the output above, so the counts taken before the failure are already printed;
  // the message says how far they go.
  if (!run.failure.empty()) {
    const std::string kept = run.samples.empty()
                                 ? "nothing was measured"
                                 : "the counts shown are the last reading, at " +
                                       format_fixed(run.sample_seconds.back(), 1) + " s";
    operation_failed(run.failure + "; " + kept);
  }
  // An interrupted run exits with its own code and skips claim_exit, so it gives no verdict even
  // when --limit was set.
  if (run.interrupted) {
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: interrupted by %s after %.1f s; the counters are stopped\n",
                 run.interrupted_by.c_str(), run.seconds);
    return record.done(kExitInterrupted);
  }
  return record.done(claim_exit(session, claim, run.final));
}

}  // namespace

// Registers the options and their exclusions; rules that depend on several values, such as
// --interval needing a real-time run, are left to run.
Command add_ber_command(CLI::App& app) {
  auto o = std::make_shared<BerOptions>();
  auto* cmd = app.add_subcommand(
      "ber", "instant (gated) bit-error ratio, a real-time run or soak log, and a pass/fail verdict "
             "against a BER limit");
  add_common_options(cmd, o->common, true);
  cmd->add_option("--channel", o->channel, "channel number, or all")->capture_default_str();
  cmd->add_option("--pattern", o->pattern,
                  "set this pattern code on the channels and switch their transmitter and "
                  "receiver on first");
  auto* gate = cmd->add_option("--gate", o->gate, "instant BER gate: G x 25000 bits")
                   ->capture_default_str();
  auto* seconds = cmd->add_option("--seconds", o->seconds,
                                  "count in real time for S seconds instead (a number, or with a unit: "
                                  "90m, 12h, 3d)");
  auto* duration = cmd->add_option("--duration", o->duration, "the same as --seconds");
  auto* continuous = cmd->add_flag("--continuous", o->continuous,
                                   "count in real time until Ctrl-C or SIGTERM (or until --limit is decided)");
  // CLI11 applies an exclusion in both directions, so each of the six pairs among the four options
  // is named once. The default gate does not count as given and so conflicts with nothing.
  seconds->excludes(gate)->excludes(duration)->excludes(continuous);
  duration->excludes(gate)->excludes(continuous);
  continuous->excludes(gate);
  // The check applies to a value the user gives, not to the default, so 0 stays available to mean
  // no stream.
  cmd->add_option("--interval", o->interval,
                  "with a real-time run: write a reading every S seconds as it is taken (text, "
                  "--csv rows or --json lines, each flushed), with a header, per-interval "
                  "counts and lock-loss events: a soak log")
      ->check(finite_range(0.2, 1e9, "s"));
  cmd->add_flag("--csv", o->csv, "print comma-separated rows instead of a table");
  add_store_options(cmd, o->store);
  cmd->add_option("--limit", o->limit,
                  "claim BER <= LIMIT: count until the claim is proven or broken (instant: gate "
                  "after gate; real-time: stop early) and give the verdict as the exit code")
      ->check(finite_range(1e-18, 0.5));
  cmd->add_option("--confidence", o->confidence, "confidence of the --limit claim")
      ->check(finite_range(0.5, 0.999999))
      ->capture_default_str();
  cmd->add_option("--max-bits", o->max_bits,
                  "instant --limit: give up (undecided) after this many bits (default 10 x the "
                  "error-free bits the claim needs)");
  // The gate limit in this text follows from the counter's width: 171798 x 25000 is 4294950000,
  // just under 2^32 = 4294967296, while one gate unit more gives 4294975000 and could overflow if
  // each bit were an error.
  cmd->footer(std::string(
      "A channel that is not locked to its pattern has no BER and no counts (shown as \u2014,\n"
      "null in JSON) and makes the exit code 5. Ctrl-C or SIGTERM ends a real-time run at\n"
      "once with a last reading, stops the counters and exits with 130.\n\n"
      "--limit: the BER is below the upper bound chi2(CL; 2(k+1))/(2 bits) with confidence\n"
      "CL after k errors (2.996/bits with no error at 95 %, so 1e-12 needs 3.0e12 error-free\n"
      "bits). Pass (exit 0) when the upper bound is at or below LIMIT; fail (exit 7) when\n"
      "the lower bound chi2(1-CL; 2k)/(2 bits) is above it; otherwise not proven (exit 9).\n"
      "Instant counts are taken in gates of at most 171798 (4.3e9 bits), so the 32-bit error\n"
      "counter never wraps.\n\n"
      "Where the time goes: connecting reads the board type and every channel's stored\n"
      "line rate; --pattern stores six settings per channel in the board's memory (pattern,\n"
      "two option words, polarity, transmitter and receiver on) and the board takes 80 ms\n"
      "for each: about 0.5 s per channel; the instant BER counts gate x 25000 bits at the\n"
      "line rate (gate 1000: 2.4 ms at 10.3125 Gbit/s) and then reads the counters (a few\n"
      "exchanges per channel, well under 1 ms each on a local network); a real-time run\n"
      "takes --seconds.\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
