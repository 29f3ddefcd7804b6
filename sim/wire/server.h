// The simulator's TCP server: listens on an IPv4 address (port 6653 by default), serves
// several connections at once, hands every request to the firmware model, and keeps a
// log of each request, its decoded meaning and its reply. Faults can be injected per
// request: no reply, a reply of N bytes, a late reply, a closed connection, garbage, a
// reply split into segments, a reply merged with the one before it.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/wire/frame.h"

namespace bertsim {

inline constexpr int kDefaultPort = 6653;

struct Fault {
  enum class Kind { NoReply, ShortReply, LateReply, CloseConnection, Garbage, Split, Merged };
  Kind kind = Kind::NoReply;
  // ShortReply: bytes of the reply sent; Garbage: bytes sent; Split: number of segments
  // (2 when 0), cut at random places.
  std::size_t bytes = 0;
  // LateReply: wait before the reply; Split: pause between two segments.
  int delay_ms = 0;
};
// Merged: the previous reply on this connection goes out again in one segment in front
// of this one, as a reply held back by the instrument's network would arrive.

struct FrameRecord {
  int connection = 0;
  Request request;
  std::vector<uint8_t> reply;     // what the firmware answered
  std::optional<Fault::Kind> fault;
  std::string text;               // e.g. "wrote 5130 to register 4 of target 0"
};

class Server {
 public:
  explicit Server(std::shared_ptr<Firmware> firmware = std::make_shared<Firmware>());
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Starts listening; false (with a reason in *error) when the address cannot be bound.
  bool start(const std::string& address = "127.0.0.1", int port = kDefaultPort,
             std::string* error = nullptr);
  void stop();
  bool running() const { return running_; }
  const std::string& address() const { return address_; }

  // The next request for which `match` holds (any request when empty) gets the fault.
  void inject(const Fault& fault, std::function<bool(const Request&)> match = {});
  void clear_faults();

  std::vector<FrameRecord> log() const;
  void clear_log();
  // The frame log is kept for tests; a long-running simulator switches it off.
  void keep_log(bool on) { keep_log_ = on; }
  int connections_accepted() const { return accepted_; }
  int connections_open() const { return open_; }

  Firmware& firmware() { return *firmware_; }
  std::shared_ptr<Firmware> firmware_ptr() { return firmware_; }
  // Moves simulated time on (counters, clocks) by `seconds`.
  void advance(double seconds);
  // Ties simulated time to wall time while the server runs.
  void run_clock_in_real_time(bool on);

  // One line per connection opened or closed, for the standalone runner.
  std::function<void(const std::string&)> on_event;

 private:
  void accept_loop(int listen_fd);
  void serve(int fd, int id, std::string peer);
  void reap_finished_workers();  // with mu_ held
  void clock_loop();
  // Brings simulated time up to now when it runs in real time (firmware mutex held), so
  // a request sees the counters of the moment it arrives.
  void catch_up_clock();
  std::optional<Fault> take_fault(const Request& r);

  std::shared_ptr<Firmware> firmware_;
  std::string address_;
  int listen_fd_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<bool> realtime_{false};
  std::atomic<bool> keep_log_{true};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::thread acceptor_;
  std::thread clock_;
  std::chrono::steady_clock::time_point clock_mark_ = std::chrono::steady_clock::now();  // firmware mutex

  mutable std::mutex mu_;  // guards the fields below
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> workers_;
  std::vector<int> client_fds_;
  std::vector<FrameRecord> log_;
  std::deque<std::pair<Fault, std::function<bool(const Request&)>>> faults_;
  std::condition_variable stop_cv_;
};

}  // namespace bertsim
