/*
 * Runs one thread per instrument that connects, polls the error counters at a fixed interval,
 * carries out requests and reconnects after a loss. Other threads hand work over as jobs through
 * submit and get a future; the thread runs each job between polls, so board access stays on one
 * thread. What the panel shows is kept in members guarded by the mutex, which is released before
 * publish, because publish takes it again to build the state. A failed connect or counter read
 * goes through lose, which sets the pause before the next try.
 */
#include "serve/instrument.h"

#include <time.h>

#include <cmath>
#include <cstdio>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "progress.h"
#include "run/identity.h"

namespace bkserve {
namespace {

using clock = std::chrono::steady_clock;

constexpr uint16_t kPatternRegister = 527;  // a generator's pattern code

// The cast is needed because a duration in fractional seconds does not convert implicitly to the
// clock's whole ticks.
clock::duration seconds(double s) {
  return std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(s));
}

// CPU time of the calling thread, not elapsed time, so waiting for the board adds next to nothing.
// A reading of 1 s and 500,000,000 ns gives 1500 ms.
double thread_cpu_ms() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

Reply failure_reply(int status, const std::string& why) { return {status, Json{{"error", why}}}; }

// The library's reason for the last failure on `index`, after ": ", or "".
std::string library_reason(unsigned char index) {
  const std::string why = bertkit_last_error(index);
  return why.empty() ? "" : ": " + why;
}

}  // namespace

// Wall-clock time, for the stamps shown to people. The schedule in run uses the steady clock
// instead, so setting the system time moves no poll.
int64_t unix_ms_now() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// UTC with milliseconds: 1500 gives "1970-01-01T00:00:01.500Z".
std::string iso_time(int64_t unix_ms) {
  const time_t secs = static_cast<time_t>(unix_ms / 1000);
  tm parts{};
  gmtime_r(&secs, &parts);
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", parts.tm_year + 1900,
                parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min, parts.tm_sec,
                static_cast<int>(unix_ms % 1000));
  return text;
}

Instrument::Instrument(int id, unsigned char index, std::string host, InstrumentOptions options,
                       EventHub& hub)
    : id_(id),
      index_(index),
      host_(std::move(host)),
      options_(options),
      hub_(hub),
      limit_ber_(options.limit_ber),
      confidence_(options.confidence) {
  state_since_ms_ = unix_ms_now();
}

// Joins without a time limit, since the thread uses this object's members until it ends. Call stop
// first for a bounded wait.
Instrument::~Instrument() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void Instrument::start() { thread_ = std::thread([this] { run(); }); }

// Asks the thread to end and waits at most `grace` for it. False means the thread is still busy,
// for instance in a long board call; it is then left unjoined, and the destructor waits for it.
bool Instrument::stop(std::chrono::milliseconds grace) {
  std::unique_lock<std::mutex> lock(mutex_);
  stopping_ = true;
  cv_.notify_all();
  const bool done = finished_cv_.wait_for(lock, grace, [this] { return finished_; });
  lock.unlock();
  if (done && thread_.joinable()) thread_.join();
  return done || !thread_.joinable();
}

std::future<Reply> Instrument::submit(Action action) {
  Job job{std::move(action), {}};
  // The future is taken before the job moves into the queue, after which the thread may already be
  // answering it.
  auto result = job.promise.get_future();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested under the same lock as the push: once stopping_ is set no job can join the queue, so
    // the final sweep in run leaves no future unanswered.
    if (stopping_) {
      job.promise.set_value(failure_reply(503, "the panel is stopping"));
      return result;
    }
    jobs_.push_back(std::move(job));
  }
  cv_.notify_all();
  return result;
}

std::future<Reply> Instrument::set_counting(bool on) {
  return submit([this, on](const bkcli::Session& s) {
    if (on) {
      bkcli::start_counters(s);
    } else if (!bkcli::stop_counters(s)) {
      bkcli::operation_failed("stopping the real-time counters failed" + library_reason(s.index()));
    }
    // Locked after the board call, so a slow instrument does not hold up state or trend.
    std::lock_guard<std::mutex> lock(mutex_);
    counting_ = on;
    if (on) {
      // Seconds are measured from this start, so older readings would not fit the new time axis
      // and are dropped.
      counting_since_ms_ = unix_ms_now();
      readings_.clear();
    }
    return Json{{"counting", on}};
  });
}

std::future<Reply> Instrument::clear_counters(int channel) {
  return submit([this, channel](const bkcli::Session& s) {
    if (channel >= 0) s.check_channel(channel);
    if (!bkcli::clear_counters(s, channel))
      bkcli::operation_failed("clearing the error counters failed" + library_reason(s.index()));
    std::lock_guard<std::mutex> lock(mutex_);
    // Clearing one channel keeps the trend, as the readings also hold the other channels.
    if (channel < 0) readings_.clear();
    return Json{{"cleared", channel < 0 ? Json("all") : Json(channel)}};
  });
}

std::future<Reply> Instrument::set_pattern(int channel, int pattern) {
  return submit([this, channel, pattern](const bkcli::Session& s) {
    const std::vector<int> chans = s.select_channels(channel < 0 ? "all" : std::to_string(channel));
    bkcli::Progress quiet{bkcli::Progress::Silent{}};
    bkcli::set_up_channels(s, chans, pattern, quiet);
    std::lock_guard<std::mutex> lock(mutex_);
    // The codes are noted from the request, not read back. The bounds test matters because
    // patterns_ was sized at connect.
    for (int ch : chans)
      if (ch >= 0 && static_cast<std::size_t>(ch) < patterns_.size()) patterns_[static_cast<std::size_t>(ch)] = pattern;
    Json list = Json::array();
    for (int ch : chans) list.push_back(ch);
    return Json{{"pattern", pattern}, {"channels", list}};
  });
}

std::future<Reply> Instrument::set_line_rate(double rate_gbps) {
  return submit([this, rate_gbps](const bkcli::Session& s) {
    const unsigned char ix = s.index();
    if (!options_.profiles.empty()) APIConfigureApplication(ix, options_.profiles.c_str(), "", "", 0, 0);
    // The library picks the export of the board's family, as `bertkit rate` does.
    const int ok = bertkit_set_line_rate(ix, -1, rate_gbps, 0, 0, 0);
    // Asked for after the attempt, so that both the error and the reply can name the library
    // function used; an empty name gets a general wording.
    const std::string call = bertkit_line_rate_call(ix);
    if (ok != 1)
      bkcli::operation_failed((call.empty() ? std::string("setting the line rate") : call) + " failed" +
                              library_reason(ix));
    // The reply and the state carry the rates the session reports, which need not equal the
    // requested figure.
    const auto rates = bkcli::session_line_rates(s);
    std::lock_guard<std::mutex> lock(mutex_);
    line_rates_ = rates;
    Json list = Json::array();
    for (double v : rates) list.push_back(bkcli::json_number(v));
    return Json{{"function", call}, {"line_rates_gbps", list}};
  });
}

// Needs no job, as it touches no board. Verdicts are worked out whenever the state is built, so
// publishing judges the last reading by the new limit at once.
void Instrument::set_limit(double limit_ber, double confidence) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    limit_ber_ = limit_ber;
    confidence_ = confidence;
  }
  publish();
}

void Instrument::run() {
  bkcli::Progress quiet{bkcli::Progress::Silent{}};
  auto next_try = clock::now();
  auto next_poll = clock::now();
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (stopping_) break;
    }
    // session_ is used on this thread alone, so it is tested without the lock. Empty means not
    // connected.
    if (!session_) {
      std::deque<Job> jobs = wait_until(next_try);
      answer_lost(jobs);
      // A job can end the wait early. It is refused at once, but it does not bring the next
      // connection attempt forward.
      if (clock::now() < next_try) continue;
      if (connect()) {
        next_poll = clock::now();
      } else {
        double pause = 0;
        {
          std::lock_guard<std::mutex> lock(mutex_);
          pause = retry_in_s_;
        }
        next_try = clock::now() + seconds(pause);
      }
      continue;
    }
    std::deque<Job> jobs = wait_until(next_poll);
    // Jobs come before the poll, so a poll that is due already sees their effect.
    run_jobs(jobs);
    if (!session_) {
      next_try = clock::now() + seconds(options_.retry_first_s);
      continue;
    }
    if (clock::now() >= next_poll) {
      poll();
      // Stepping from the due time keeps the rhythm free of drift. If the poll overran, the missed
      // ones are skipped: at 1 s intervals, a poll due at 10.0 that ends at 12.5 is followed by
      // one at 13.5, not by a burst.
      next_poll += seconds(options_.interval_s);
      if (next_poll < clock::now()) next_poll = clock::now() + seconds(options_.interval_s);
      if (!session_) {
        std::lock_guard<std::mutex> lock(mutex_);
        next_try = clock::now() + seconds(retry_in_s_);
      }
    }
  }
  // Counters the panel started are stopped when the instrument still answers.
  if (session_) {
    // The flag is copied out so that the lock is not held during the board call; the session must
    // still be open for the stop.
    bool counting = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      counting = counting_;
    }
    if (counting) bkcli::stop_counters(*session_);
    session_.reset();
  }
  std::deque<Job> rest;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    rest.swap(jobs_);
  }
  // Jobs still queued get an answer too, so no caller waits on a future for ever.
  for (auto& j : rest) j.promise.set_value(failure_reply(503, "the panel is stopping"));
  std::lock_guard<std::mutex> lock(mutex_);
  // Set last, because stop joins as soon as it sees this flag.
  finished_ = true;
  finished_cv_.notify_all();
}

// Sleeps until the given time, a job or a stop. The whole queue is taken in one swap; when
// stopping it is left in place for run to refuse.
std::deque<Instrument::Job> Instrument::wait_until(clock::time_point until) {
  std::unique_lock<std::mutex> lock(mutex_);
  cv_.wait_until(lock, until, [this] { return stopping_ || !jobs_.empty(); });
  std::deque<Job> jobs;
  if (!stopping_) jobs.swap(jobs_);
  return jobs;
}

void Instrument::answer_lost(std::deque<Job>& jobs) {
  std::string why;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    why = state_ == "lost" ? "the instrument is lost (" + lost_reason_ + "); retrying"
                           : "the instrument is not connected yet";
  }
  for (auto& j : jobs) j.promise.set_value(failure_reply(503, why));
}

// An exception becomes the job's reply and does not end the thread: a usage failure gives 400,
// another Failure 502 and anything else 500.
void Instrument::run_jobs(std::deque<Job>& jobs) {
  for (auto& j : jobs) {
    if (!session_) {
      j.promise.set_value(failure_reply(503, "the instrument is lost; retrying"));
      continue;
    }
    Reply r;
    try {
      r.body = j.action(*session_);
    } catch (const bkcli::Failure& f) {
      r = failure_reply(f.code() == bkcli::kExitUsage ? 400 : 502, f.what());
    } catch (const std::exception& e) {
      r = failure_reply(500, e.what());
    }
    // The caller is answered first; then the streams get the state with the job's effect.
    j.promise.set_value(std::move(r));
    publish();
  }
}

// Builds the connection in a local and moves it into session_ as the last step, so a failure
// half-way leaves no partly set-up session behind. Returns false after lose has set the retry
// pause.
bool Instrument::connect() {
  bkcli::Progress quiet{bkcli::Progress::Silent{}};
  try {
    auto s = std::make_unique<bkcli::Session>(host_, options_.timeout_s, quiet, index_);
    const bkcli::Identity id = bkcli::read_identity(*s, quiet);
    const std::vector<int> chans = s->select_channels("all");
    std::vector<int> patterns;
    bool set_pattern = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The start-up pattern is applied on the first successful connect. A later reconnect leaves
      // the generators alone, so a pattern chosen in the panel is not overwritten.
      set_pattern = options_.pattern >= 0 && !pattern_set_;
    }
    if (set_pattern) bkcli::set_up_channels(*s, chans, options_.pattern, quiet);
    // The pattern code each channel's generator runs (its pattern register, 527).
    for (int ch : chans) {
      uint16_t code = 0;
      const bool read = APIAccessBoardRegister(index_, 0, static_cast<uint16_t>(ch), kPatternRegister, &code) == 1;
      // -1 marks a register that could not be read and is shown as null; the connection goes on.
      patterns.push_back(read ? static_cast<int>(code) : -1);
    }
    bkcli::start_counters(*s);
    std::lock_guard<std::mutex> lock(mutex_);
    if (set_pattern) pattern_set_ = true;
    identity_ = bkcli::identity_json(id);
    line_rates_ = bkcli::session_line_rates(*s);
    channels_ = chans;
    // Indexed by channel number, while the local list follows the order of chans, hence the copy
    // through chans[i].
    patterns_.assign(static_cast<std::size_t>(s->channels()), -1);
    for (std::size_t i = 0; i < chans.size(); ++i)
      if (static_cast<std::size_t>(chans[i]) < patterns_.size()) patterns_[static_cast<std::size_t>(chans[i])] = patterns[i];
    // start_counters has begun a new count, so the trend starts afresh, even if counting had been
    // switched off before the loss.
    counting_ = true;
    counting_since_ms_ = unix_ms_now();
    readings_.clear();
    state_ = "live";
    lost_reason_.clear();
    failures_ = 0;
    retry_in_s_ = 0;
    state_since_ms_ = unix_ms_now();
    session_ = std::move(s);
  } catch (const bkcli::Failure& f) {
    session_.reset();
    lose(f.what());
    return false;
  } catch (const std::exception& e) {
    session_.reset();
    lose(e.what());
    return false;
  }
  publish();
  return true;
}

void Instrument::lose(const std::string& why) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The time of the first failure is kept through the retries, so the panel shows how long the
    // instrument has been lost.
    if (state_ != "lost") state_since_ms_ = unix_ms_now();
    state_ = "lost";
    lost_reason_ = why;
    ++failures_;
    retry_in_s_ = options_.retry_first_s;
    // The pause doubles with each failure in a row up to the maximum: with 1 s and 30 s it runs 1,
    // 2, 4, 8, 16, 30. A successful connect resets the count.
    for (int k = 1; k < failures_ && retry_in_s_ < options_.retry_max_s; ++k) retry_in_s_ *= 2;
    if (retry_in_s_ > options_.retry_max_s) retry_in_s_ = options_.retry_max_s;
  }
  publish();
}

// Takes one reading of the channels. The lists are copied first, so the lock is free while the
// board is read.
void Instrument::poll() {
  const double cpu_before = thread_cpu_ms();
  std::vector<int> chans;
  std::vector<double> rates;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    chans = channels_;
    rates = line_rates_;
  }
  std::vector<bkcli::ChannelCount> counts;
  if (!bkcli::read_real_time(*session_, chans, rates, &counts)) {
    const std::string why = "reading the counters failed" + library_reason(index_);
    session_.reset();  // closes the connection; the next connect starts afresh
    lose(why);
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Reading r;
    r.unix_ms = unix_ms_now();
    // Time since counting started: a start at 1,000 ms and a reading at 3,500 ms give 2.5 s.
    r.seconds = static_cast<double>(r.unix_ms - counting_since_ms_) / 1000.0;
    r.counts = std::move(counts);
    // Kept apart from the trend, so the newest counts stay on show after the trend is cleared or
    // the instrument is lost.
    last_ = r;
    readings_.push_back(std::move(r));
    while (readings_.size() > options_.trend_points) readings_.pop_front();
    ++readings_taken_;
    poll_cpu_ms_ = thread_cpu_ms() - cpu_before;
  }
  publish();
}

void Instrument::publish() { hub_.publish("instrument", state().dump()); }

Json Instrument::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_locked();
}

// The caller holds the mutex, as for state_locked; taking it again here would deadlock.
Json Instrument::channel_json_locked(const bkcli::ChannelCount& c) const {
  Json j = bkcli::count_json(c);
  const auto i = static_cast<std::size_t>(c.channel);
  j["line_rate_gbps"] = i < line_rates_.size() ? bkcli::json_number(line_rates_[i]) : Json(nullptr);
  j["pattern"] = i < patterns_.size() && patterns_[i] >= 0 ? Json(patterns_[i]) : Json(nullptr);
  // The bounds and the verdict of the library's confidence arithmetic; none for a
  // channel that is not locked (it compared nothing).
  const double errors = static_cast<double>(c.errors);
  // Without lock or bits there is nothing to judge, so the bounds are null and the verdict is
  // "no_result", even when the error count is 0.
  const bool counted = c.locked && c.bits > 0;
  j["ber_lower"] = counted ? bkcli::json_number(bertkit_ber_lower_bound(errors, c.bits, confidence_)) : Json(nullptr);
  j["ber_upper"] = counted ? bkcli::json_number(bertkit_ber_upper_bound(errors, c.bits, confidence_)) : Json(nullptr);
  static const char* const kVerdicts[] = {"undecided", "pass", "fail"};
  const int v = counted ? bertkit_ber_verdict(errors, c.bits, limit_ber_, confidence_) : -1;
  j["verdict"] = v >= 0 && v <= 2 ? kVerdicts[v] : "no_result";
  return j;
}

Json Instrument::state_locked() const {
  Json j;
  j["schema"] = "bertkit.panel.instrument/1";
  j["id"] = id_;
  j["host"] = host_;
  j["state"] = state_;
  j["state_since"] = iso_time(state_since_ms_);
  j["lost_reason"] = state_ == "lost" ? Json(lost_reason_) : Json(nullptr);
  j["retry_in_s"] = state_ == "lost" ? Json(retry_in_s_) : Json(nullptr);
  j["identity"] = identity_.is_null() ? Json(nullptr) : identity_;
  j["counting"] = counting_;
  j["limit_ber"] = limit_ber_;
  j["confidence"] = confidence_;
  j["bits_needed"] = bkcli::json_number(bertkit_ber_bits_needed(limit_ber_, confidence_, 0));
  j["interval_s"] = options_.interval_s;
  j["readings"] = readings_taken_;
  // A zero time marks that no reading has been taken yet; the keys are still written, as null.
  if (last_.unix_ms != 0) {
    j["read_at"] = iso_time(last_.unix_ms);
    j["read_at_unix_ms"] = last_.unix_ms;
    // Rounded to three decimals: 1.23456 becomes 1.235.
    j["seconds"] = std::round(last_.seconds * 1000) / 1000;
    j["poll_cpu_ms"] = std::round(poll_cpu_ms_ * 1000) / 1000;
  } else {
    j["read_at"] = nullptr;
    j["read_at_unix_ms"] = nullptr;
    j["seconds"] = nullptr;
    j["poll_cpu_ms"] = nullptr;
  }
  Json chans = Json::array();
  for (const auto& c : last_.counts) chans.push_back(channel_json_locked(c));
  j["channels"] = chans;
  return j;
}

// A negative channel selects all of them; an unknown one gives an empty list, not an error.
Json Instrument::trend(int channel) const {
  std::lock_guard<std::mutex> lock(mutex_);
  Json j;
  j["schema"] = "bertkit.panel.trend/1";
  j["id"] = id_;
  Json chans = Json::array();
  for (int ch : channels_) {
    if (channel >= 0 && ch != channel) continue;
    Json samples = Json::array();
    for (const auto& r : readings_)
      for (const auto& c : r.counts)
        if (c.channel == ch)
          samples.push_back({{"time", iso_time(r.unix_ms)},
                             {"seconds", std::round(r.seconds * 1000) / 1000},
                             {"locked", c.locked},
                             {"errors", c.errors},
                             {"bits", bkcli::json_number(c.bits)},
                             {"ber", bkcli::json_number(c.ber)}});
    chans.push_back({{"channel", ch}, {"samples", samples}});
  }
  j["channels"] = chans;
  return j;
}

// One row per channel and reading, oldest reading first. A BER that is not a number leaves its
// cell empty.
std::string Instrument::trend_csv() const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::string out = "time,seconds,channel,locked,errors,bits,ber\n";
  char line[200];
  for (const auto& r : readings_)
    for (const auto& c : r.counts) {
      std::snprintf(line, sizeof line, "%s,%.3f,%d,%s,%llu,%.0f,%s\n", iso_time(r.unix_ms).c_str(),
                    r.seconds, c.channel, c.locked ? "true" : "false",
                    static_cast<unsigned long long>(c.errors), c.bits,
                    std::isnan(c.ber) ? "" : bkcli::format_exact(c.ber).c_str());
      out += line;
    }
  return out;
}

}  // namespace bkserve
