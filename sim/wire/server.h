// The simulator's TCP server: listens on an IPv4 address (port 6653 by default), serves
// several connections at once, hands every request to the firmware model, and keeps a
// log of each request, its decoded meaning and its reply. Replies have the lengths of the
// server's dialect (dialect.h). Faults can be injected per request: no reply, a reply of N
// bytes, a late reply, a closed connection, garbage, a reply split into segments, a reply
// merged with the one before it, a reply padded to N bytes, a duplicated reply, a
// continuous stream of bytes, bytes nobody asked for after a reply.
//
// It serves at most max_connections() connections at once (64 unless set): a further
// one is accepted and closed at once. When accept fails for lack of descriptors or memory
// it tries again after 100 ms; a connection it cannot start a thread for is closed. Each
// of these says so in one line through on_warning (stderr unless set).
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
#include "sim/wire/dialect.h"
#include "sim/wire/frame.h"

namespace bertsim {

inline constexpr int kDefaultPort = 6653;

struct Fault {
  enum class Kind {
    NoReply, ShortReply, LateReply, CloseConnection, Garbage, Split, Merged,
    Padded, Duplicate, Flood, Unsolicited,
  };
  Kind kind = Kind::NoReply;
  // ShortReply: bytes of the reply sent; Garbage: bytes sent; Split: number of segments
  // (2 when 0, kEveryByte: one byte each), cut at random places; Padded: the reply padded
  // with zeros to this many bytes (at most 1024); Unsolicited: bytes sent after the reply.
  std::size_t bytes = 0;
  // LateReply: wait before the reply; Split: pause between two segments; Duplicate: wait
  // before the reply goes out a second time; Flood: how long random bytes are sent
  // without a pause after the reply (a sender that does not stop); Unsolicited: wait after the reply before the bytes.
  int delay_ms = 0;
  // How many matching requests get the fault; 0: every one until clear_faults().
  int times = 1;
  static constexpr std::size_t kEveryByte = static_cast<std::size_t>(-1);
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
  // Faults that have played out whole (the last byte of a duplicate, of unsolicited bytes
  // or of a flood sent), so a test can wait for one instead of sleeping.
  int faults_done() const { return faults_done_; }
  // Bytes of floods sent so far, so a test can wait until a flood has begun.
  long flood_bytes() const { return flood_bytes_; }

  // The reply lengths of the dialect (any time; the next reply has them).
  void set_dialect(const Dialect& d);
  Dialect dialect() const;
  // Connections served at once; a further one is closed at once (0: 64).
  void set_max_connections(int n) { max_connections_ = n > 0 ? n : kDefaultMaxConnections; }
  int max_connections() const { return max_connections_; }
  static constexpr int kDefaultMaxConnections = 64;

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
  // One line for each connection refused and each accept that failed (without the
  // program's name); stderr as "bertsim: LINE" when not set.
  std::function<void(const std::string&)> on_warning;

 private:
  void accept_loop(int listen_fd);
  void serve(int fd, int id, std::string peer);
  void serve_requests(int fd, int id);
  void reap_finished_workers();  // with mu_ held
  void clock_loop();
  // Brings simulated time up to now when it runs in real time (firmware mutex held), so
  // a request sees the counters of the moment it arrives.
  void catch_up_clock();
  std::optional<Fault> take_fault(const Request& r);
  void warn(const std::string& line);
  // Waits `ms` or until the server stops; false when it stopped.
  bool pause_unless_stopped(int ms);

  std::shared_ptr<Firmware> firmware_;
  std::string address_;
  int listen_fd_ = -1;
  std::atomic<bool> running_{false};
  std::atomic<bool> realtime_{false};
  std::atomic<bool> keep_log_{true};
  std::atomic<int> accepted_{0};
  std::atomic<int> open_{0};
  std::atomic<int> faults_done_{0};
  std::atomic<long> flood_bytes_{0};
  std::atomic<int> max_connections_{kDefaultMaxConnections};
  Dialect dialect_;  // guarded by mu_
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
