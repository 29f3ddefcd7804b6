// One instrument of the panel: a thread of its own that owns the instrument's device
// index. It connects, reads the counters once per interval, and runs the actions the
// page asks for between two readings, so that no two calls on the index ever overlap.
// A connection that fails is closed and retried with a growing pause; the thread never
// blocks any other instrument or the web server.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "render/output.h"
#include "run/ber_run.h"
#include "serve/event_hub.h"
#include "session.h"

namespace bkserve {

using bkcli::Json;

struct InstrumentOptions {
  double interval_s = 1.0;       // between two readings of the counters
  double timeout_s = 2.0;        // every exchange, the connect's included
  double retry_first_s = 0.25;   // the first pause after a failure, doubled up to retry_max_s
  double retry_max_s = 4.0;
  int pattern = -1;              // set on every channel at the first connect (-1: leave)
  std::string profiles;          // clock-profile directory of line-rate changes ("": the library's)
  double limit_ber = 1e-12;      // the verdict's limit, until the page sets another
  double confidence = 0.95;
  std::size_t trend_points = 3600;  // readings kept per channel for the trend
};

// What an action answers: an HTTP status and a JSON body.
struct Reply {
  int status = 200;
  Json body;
};

class Instrument {
 public:
  using Action = std::function<Json(const bkcli::Session&)>;

  Instrument(int id, unsigned char index, std::string host, InstrumentOptions options,
             EventHub& hub);
  ~Instrument();
  Instrument(const Instrument&) = delete;
  Instrument& operator=(const Instrument&) = delete;

  void start();
  // Stops the thread: counters that it started are stopped first when the instrument
  // answers. Waits at most `grace` for a call in progress; false when the thread is still
  // blocked then (in an exchange with an instrument that stopped answering): the owner
  // must then keep the object alive until the process ends (the destructor joins).
  bool stop(std::chrono::milliseconds grace);

  int id() const { return id_; }
  const std::string& host() const { return host_; }

  // The instrument's whole state (as published on the event stream).
  Json state() const;
  // The readings kept of one channel (every channel for -1).
  Json trend(int channel) const;
  std::string trend_csv() const;

  // Runs `action` on the instrument's thread between two readings. A Failure thrown by
  // it becomes a 400 (usage) or 502 (instrument) reply; an instrument that is not
  // connected answers 503 at once.
  std::future<Reply> submit(Action action);

  // Counting: start (clears and starts the free-running counters) or stop.
  std::future<Reply> set_counting(bool on);
  std::future<Reply> clear_counters(int channel);  // -1: every channel
  std::future<Reply> set_pattern(int channel, int pattern);  // channel -1: every channel
  std::future<Reply> set_line_rate(double rate_gbps);
  // The verdict's limit and confidence (no traffic).
  void set_limit(double limit_ber, double confidence);

 private:
  struct Job {
    Action action;
    std::promise<Reply> promise;
  };
  struct Reading {
    int64_t unix_ms = 0;
    double seconds = 0;  // since counting started
    std::vector<bkcli::ChannelCount> counts;
  };

  void run();
  bool connect();
  void lose(const std::string& why);
  void poll();
  void run_jobs(std::deque<Job>& jobs);
  void answer_lost(std::deque<Job>& jobs);
  void publish();
  Json state_locked() const;
  Json channel_json_locked(const bkcli::ChannelCount& c) const;
  // Waits until `until`, a job or the stop; returns the jobs taken.
  std::deque<Job> wait_until(std::chrono::steady_clock::time_point until);

  const int id_;
  const unsigned char index_;
  const std::string host_;
  const InstrumentOptions options_;
  EventHub& hub_;

  std::thread thread_;
  std::unique_ptr<bkcli::Session> session_;  // the worker thread's only

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stopping_ = false;
  bool finished_ = false;
  std::condition_variable finished_cv_;
  std::string state_ = "connecting";  // "connecting", "live", "lost"
  std::string lost_reason_;
  double retry_in_s_ = 0;
  int failures_ = 0;
  int64_t state_since_ms_ = 0;
  Json identity_;  // null until the first connect
  std::vector<double> line_rates_;
  std::vector<int> channels_;
  std::vector<int> patterns_;  // per channel, -1 unknown
  bool counting_ = false;
  int64_t counting_since_ms_ = 0;
  double limit_ber_;
  double confidence_;
  bool pattern_set_ = false;
  Reading last_;
  std::deque<Reading> readings_;
  uint64_t readings_taken_ = 0;
  double poll_cpu_ms_ = 0;  // the last reading's thread CPU time
};

int64_t unix_ms_now();
std::string iso_time(int64_t unix_ms);

}  // namespace bkserve
