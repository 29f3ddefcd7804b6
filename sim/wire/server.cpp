/*
 * Runs a TCP server around the firmware model with an acceptor thread, a clock thread and one
 * thread per connection. A connection reads a fixed-size frame, lets the firmware answer, shapes
 * the answer to the dialect, picks an injected fault, logs the exchange and then sends. mu_ guards
 * the workers, client descriptors, log, faults and dialect; the firmware mutex guards the model
 * and clock_mark_. The code here never takes one of the two while holding the other. stop() ends
 * the acceptor before it collects the workers, so no connection can be added after that.
 */
#include "sim/wire/server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <random>
#include <system_error>

namespace bertsim {
namespace {

// TCP may deliver a frame in pieces, so this loops until n bytes are in. False means the peer
// closed or an error came up; a partial frame is then dropped.
bool read_exact(int fd, uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, buf + got, n - got, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    got += static_cast<std::size_t>(r);
  }
  return true;
}

// Failure is not reported: the connection's next read_exact finds out. MSG_NOSIGNAL keeps a write
// to a closed peer from raising SIGPIPE, which would end the process by default.
void write_all(int fd, const uint8_t* buf, std::size_t n) {
  std::size_t sent = 0;
  while (sent < n) {
    ssize_t r = ::send(fd, buf + sent, n - sent, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return;
    sent += static_cast<std::size_t>(r);
  }
}

// The firmware's answer to a register frame: the value in bytes 1-2 (the dialect gives
// the reply its length).
std::vector<uint8_t> register_reply(uint16_t value) {
  // Low byte first: 5130 (0x140A) becomes F0 0A 14.
  return {0xF0, static_cast<uint8_t>(value & 0xFF), static_cast<uint8_t>(value >> 8)};
}

// Random bytes without a pause for `ms` (as fast as the peer takes them), then nothing;
// *sent counts the bytes as they go out.
void flood(int fd, std::mt19937& rng, int ms, std::atomic<long>* sent) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  uint8_t junk[512];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return;
    pollfd p{fd, POLLOUT, 0};
    // Waits for room in the send buffer, but not past the end time; a timeout or a signal goes
    // back to the check above.
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    for (auto& b : junk) b = static_cast<uint8_t>(rng());
    // MSG_DONTWAIT lets a partly full buffer take what fits, where a blocking send could outlast
    // the end time.
    const ssize_t n = ::send(fd, junk, sizeof junk, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) *sent += n;
    // Also the way out when stop() has shut the socket down, since this loop does not look at
    // running_.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return;
  }
}

// Failures of accept that pass: the process is short of descriptors or memory for now.
bool passing_accept_failure(int err) {
  return err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM || err == EPERM;
}

}  // namespace

Server::Server(std::shared_ptr<Firmware> firmware) : firmware_(std::move(firmware)) {}

Server::~Server() { stop(); }

bool Server::start(const std::string& address, int port, std::string* error) {
  if (running_) return true;
  // The message is built before the close, which could change errno.
  auto fail = [&](const char* what) {
    if (error != nullptr) *error = std::string(what) + ": " + std::strerror(errno);
    if (listen_fd_ >= 0) ::close(listen_fd_);
    listen_fd_ = -1;
    return false;
  };
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1) {
    // inet_pton returns 0 for malformed text without setting errno, and fail() reads errno.
    errno = EINVAL;
    return fail("not a dotted IPv4 address");
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return fail("socket");
  // SO_REUSEADDR lets a restarted server bind while old connections on the port are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) return fail("bind");
  if (::listen(listen_fd_, 64) != 0) return fail("listen");
  address_ = address;
  // Must be set before the threads start, as both loops end as soon as they see it false.
  running_ = true;
  acceptor_ = std::thread([this, fd = listen_fd_] { accept_loop(fd); });
  clock_ = std::thread([this] { clock_loop(); });
  return true;
}

void Server::stop() {
  // Only the first call after a start does the work, so the destructor may follow an explicit
  // stop().
  if (!running_.exchange(false)) return;
  // The acceptor owns its descriptor until it has ended: wake it, join it, then close.
  ::shutdown(listen_fd_, SHUT_RDWR);
  stop_cv_.notify_all();
  if (acceptor_.joinable()) acceptor_.join();
  ::close(listen_fd_);
  listen_fd_ = -1;
  if (clock_.joinable()) clock_.join();
  std::vector<Worker> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Shutdown wakes a worker blocked in recv or send; the worker itself closes the descriptor.
    for (int fd : client_fds_) ::shutdown(fd, SHUT_RDWR);
    workers.swap(workers_);
  }
  // Joined without mu_, because serve() needs it to take its descriptor off the list.
  for (auto& w : workers) w.thread.join();
}

// Called from the acceptor and from connection threads, so on_warning has to cope with concurrent
// calls.
void Server::warn(const std::string& line) {
  if (on_warning) {
    on_warning(line);
  } else {
    std::fprintf(stderr, "bertsim: %s\n", line.c_str());
    std::fflush(stderr);
  }
}

bool Server::pause_unless_stopped(int ms) {
  std::unique_lock<std::mutex> lock(mu_);
  stop_cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !running_; });
  return running_;
}

void Server::accept_loop(int listen_fd) {
  int failing = 0;  // the errno of a streak of failed accepts, said once
  while (running_) {
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = ::accept4(listen_fd, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      const int err = errno;
      if (err == EINTR || err == ECONNABORTED) continue;
      if (!running_) return;  // the listening socket was shut down
      // Each errno is reported once per streak, so a lasting shortage does not fill the output.
      if (err != failing) {
        warn(std::string("cannot accept a connection: ") + std::strerror(err) + "; trying again every 100 ms");
        failing = err;
      }
      // Clients wait in the listen queue meanwhile; nothing is lost.
      if (!pause_unless_stopped(passing_accept_failure(err) ? 100 : 10)) return;
      continue;
    }
    if (failing != 0) {
      warn("accepting connections again");
      failing = 0;
    }
    if (!running_) {
      ::close(fd);
      return;
    }
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
    std::string who = std::string(text) + ":" + std::to_string(ntohs(peer.sin_port));
    // Only this thread raises open_ and workers only lower it, so the limit cannot be passed
    // between this check and the increment.
    if (open_ >= max_connections_) {
      ::close(fd);
      warn("refused the connection from " + who + ": " + std::to_string(max_connections_.load()) +
           " connections are open, the most it serves");
      continue;
    }
    const int id = ++accepted_;
    ++open_;  // counted from the accept, so open_ never misses a connection not yet served
    // Held until the descriptor is listed: a connection that ends at once waits for mu_ in
    // serve(), so it cannot remove its entry before it is there.
    std::lock_guard<std::mutex> lock(mu_);
    reap_finished_workers();
    auto done = std::make_shared<std::atomic<bool>>(false);
    try {
      workers_.push_back(Worker{std::thread([this, fd, id, who, done] {
                                  serve(fd, id, who);
                                  *done = true;
                                }),
                                done});
      client_fds_.push_back(fd);
    } catch (const std::system_error& e) {
      ::close(fd);
      --open_;
      warn("refused the connection from " + who + ": cannot start a thread for it (" + e.what() + ")");
    } catch (const std::bad_alloc&) {
      ::close(fd);
      --open_;
      warn("refused the connection from " + who + ": out of memory");
    }
  }
}

void Server::reap_finished_workers() {
  for (auto it = workers_.begin(); it != workers_.end();) {
    // done is set after serve() has returned, so the join is brief and cannot wait for the mu_
    // held here.
    if (*it->done) {
      it->thread.join();
      it = workers_.erase(it);
    } else {
      ++it;
    }
  }
}

void Server::catch_up_clock() {
  const auto now = std::chrono::steady_clock::now();
  const double dt = std::chrono::duration<double>(now - clock_mark_).count();
  // The mark moves even when real time is off, so that switching it on does not replay the time
  // spent off.
  clock_mark_ = now;
  if (realtime_ && running_) firmware_->advance(dt);
}

void Server::run_clock_in_real_time(bool on) {
  std::lock_guard<std::mutex> lock(firmware_->mutex());
  catch_up_clock();  // time before the switch counts as before
  realtime_ = on;
}

// Keeps simulated time moving about every 100 ms when no requests come in.
void Server::clock_loop() {
  std::unique_lock<std::mutex> lock(mu_);
  while (running_) {
    stop_cv_.wait_for(lock, std::chrono::milliseconds(100));
    // mu_ is released before the firmware mutex is taken, so a slow firmware call does not hold up
    // users of mu_.
    lock.unlock();
    {
      std::lock_guard<std::mutex> fw_lock(firmware_->mutex());
      catch_up_clock();
    }
    lock.lock();
  }
}

void Server::advance(double seconds) {
  std::lock_guard<std::mutex> lock(firmware_->mutex());
  firmware_->advance(seconds);
}

// Faults are tried in the order they were injected, and the first match is used. The match
// function runs with mu_ held, so it must not call Server methods that lock mu_, such as log() or
// inject().
std::optional<Fault> Server::take_fault(const Request& r) {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (!it->second || it->second(r)) {
      // Copied first, because erase destroys the entry. With times = 3 the count goes 3, 2, 1 and
      // the third use erases it; 0 meets neither branch and stays.
      Fault f = it->first;
      if (it->first.times == 1) faults_.erase(it);
      else if (it->first.times > 1) --it->first.times;
      return f;
    }
  }
  return std::nullopt;
}

void Server::serve(int fd, int id, std::string peer) {
  // An exception that left the thread function would terminate the whole process.
  try {
    if (on_event) on_event("connection " + std::to_string(id) + " from " + peer + " opened");
    serve_requests(fd, id);
  } catch (const std::exception& e) {
    // Short of memory, most likely: this connection ends, the simulator goes on.
    warn("closed the connection from " + peer + ": " + e.what());
  }
  {
    // Off the list before the close: the system may reuse the number at once, and stop() would
    // then shut down some other descriptor.
    std::lock_guard<std::mutex> lock(mu_);
    client_fds_.erase(std::remove(client_fds_.begin(), client_fds_.end(), fd), client_fds_.end());
  }
  ::close(fd);
  --open_;
  try {
    if (on_event) on_event("connection " + std::to_string(id) + " from " + peer + " closed");
  } catch (const std::exception&) {
  }
}

void Server::serve_requests(int fd, int id) {
  uint8_t frame[kRequestSize];
  // Seeded with the connection number, so the same connection gets the same sequence of random
  // values in every run.
  std::mt19937 rng(static_cast<unsigned>(id));
  std::vector<uint8_t> previous;  // the last reply sent on this connection
  while (running_ && read_exact(fd, frame, kRequestSize)) {
    Request req = Request::decode(frame);
    std::vector<uint8_t> reply;
    {
      std::lock_guard<std::mutex> lock(firmware_->mutex());
      // Done before the request is handled, so the counters it reads are current and not up to 100
      // ms old.
      catch_up_clock();
      switch (req.kind) {
        case FrameKind::RegisterWrite:
          firmware_->write_register(req.target, req.address, req.value);
          reply = register_reply(req.value);
          break;
        case FrameKind::RegisterRead:
          reply = register_reply(firmware_->read_register(req.target, req.address));
          break;
        default:
          reply = firmware_->extended(req);
          break;
      }
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      dialect_.shape(req, reply);
    }
    std::optional<Fault> fault = take_fault(req);
    // Logged before anything is sent, so a client that has its reply can find the record. The
    // reply is recorded at the dialect's length, before the fault changes it.
    if (keep_log_) {
      std::lock_guard<std::mutex> lock(mu_);
      log_.push_back(FrameRecord{id, req, reply, fault ? std::optional(fault->kind) : std::nullopt,
                                 req.describe()});
    }
    if (!fault) {
      write_all(fd, reply.data(), reply.size());
      previous = reply;
      continue;
    }
    switch (fault->kind) {
      case Fault::Kind::Split: {
        // Cut points at random, each segment at least one byte long.
        const std::size_t segments =
            std::clamp<std::size_t>(fault->bytes == 0 ? 2 : fault->bytes, 1, std::max<std::size_t>(reply.size(), 1));
        std::vector<std::size_t> cuts;
        // One byte per segment, as with kEveryByte: every cut point is needed, so they are listed
        // instead of drawn.
        if (segments >= reply.size())
          for (std::size_t c = 1; c < reply.size(); ++c) cuts.push_back(c);
        // Draws until there are segments - 1 distinct cuts, none at 0 or at the end. An 8-byte
        // reply in 3 segments might be cut at 3 and 5, giving 3, 2 and 3 bytes. Here segments is
        // below the reply size, so enough cut points exist and the modulus is not zero.
        while (cuts.size() + 1 < segments) {
          std::size_t c = 1 + rng() % (reply.size() - 1);
          if (std::find(cuts.begin(), cuts.end(), c) == cuts.end()) cuts.push_back(c);
        }
        std::sort(cuts.begin(), cuts.end());
        cuts.push_back(reply.size());
        std::size_t from = 0;
        for (std::size_t c : cuts) {
          // No pause before the first segment.
          if (from != 0) std::this_thread::sleep_for(std::chrono::milliseconds(fault->delay_ms));
          write_all(fd, reply.data() + from, c - from);
          from = c;
        }
        previous = reply;
        break;
      }
      case Fault::Kind::Merged: {
        // Empty before the first reply on the connection, in which case the current reply goes out
        // alone.
        std::vector<uint8_t> both = previous;
        both.insert(both.end(), reply.begin(), reply.end());
        write_all(fd, both.data(), both.size());
        previous = reply;
        break;
      }
      case Fault::Kind::NoReply:
        break;
      case Fault::Kind::ShortReply:
        // previous is left alone, so a later Merged repeats the last reply recorded before this
        // one.
        write_all(fd, reply.data(), std::min(fault->bytes, reply.size()));
        break;
      case Fault::Kind::LateReply: {
        std::unique_lock<std::mutex> lock(mu_);
        // Waits on the condition variable and not in a plain sleep, so that stop() can cut the
        // delay short.
        stop_cv_.wait_for(lock, std::chrono::milliseconds(fault->delay_ms), [this] { return !running_; });
        lock.unlock();
        write_all(fd, reply.data(), reply.size());
        previous = reply;
        break;
      }
      case Fault::Kind::Garbage: {
        std::vector<uint8_t> junk(std::max<std::size_t>(fault->bytes, 1));
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        write_all(fd, junk.data(), junk.size());
        break;
      }
      case Fault::Kind::Padded: {
        std::vector<uint8_t> longer = reply;
        // A length below the reply's own leaves the reply whole; padding never cuts it.
        longer.resize(std::clamp<std::size_t>(fault->bytes, reply.size(), kMaxReply), 0);
        write_all(fd, longer.data(), longer.size());
        previous = longer;
        break;
      }
      case Fault::Kind::Duplicate:
        write_all(fd, reply.data(), reply.size());
        pause_unless_stopped(fault->delay_ms);
        write_all(fd, reply.data(), reply.size());
        previous = reply;
        // Counted after the second copy, since a waiting test takes the count to mean the fault is
        // over.
        ++faults_done_;
        break;
      case Fault::Kind::Flood:
        write_all(fd, reply.data(), reply.size());
        previous = reply;
        flood(fd, rng, fault->delay_ms, &flood_bytes_);
        ++faults_done_;
        break;
      case Fault::Kind::Unsolicited: {
        write_all(fd, reply.data(), reply.size());
        previous = reply;
        pause_unless_stopped(fault->delay_ms);
        std::vector<uint8_t> junk(std::max<std::size_t>(fault->bytes, 1));
        for (auto& b : junk) b = static_cast<uint8_t>(rng());
        write_all(fd, junk.data(), junk.size());
        ++faults_done_;
        break;
      }
      case Fault::Kind::CloseConnection:
        goto closed;
    }
  }
closed:
  return;
}

void Server::inject(const Fault& fault, std::function<bool(const Request&)> match) {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.emplace_back(fault, std::move(match));
}

void Server::set_dialect(const Dialect& d) {
  std::lock_guard<std::mutex> lock(mu_);
  dialect_ = d;
}

Dialect Server::dialect() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dialect_;
}

void Server::clear_faults() {
  std::lock_guard<std::mutex> lock(mu_);
  faults_.clear();
}

// Returns a copy, so the caller can go through it while connections keep adding records.
std::vector<FrameRecord> Server::log() const {
  std::lock_guard<std::mutex> lock(mu_);
  return log_;
}

void Server::clear_log() {
  std::lock_guard<std::mutex> lock(mu_);
  log_.clear();
}

}  // namespace bertsim
