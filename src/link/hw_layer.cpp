#include "link/hw_layer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/frame_text.h"
#include "link/timing.h"

namespace bertkit {
namespace {

constexpr long long kMs = 1000000;
// A reply of a kind not yet learned is whole when no byte follows for this long.
constexpr long long kQuietNs = 20 * kMs;
// A reply this much later than its kind's usual time is held for a grace to see whether
// a second reply follows it (a duplicate then took the place of this exchange's reply).
constexpr long long kLateMarginNs = kMs / 5;
constexpr long long kGraceNs = kMs;

long long clock_ns(clockid_t id) {
  timespec t{};
  ::clock_gettime(id, &t);
  return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
}
long long mono_ns() { return clock_ns(CLOCK_MONOTONIC); }
long long real_ns() { return clock_ns(CLOCK_REALTIME); }

// Waits until `events` are ready on fd or the deadline passes: 1 ready, 0 time-out,
// -1 error. A signal only makes it wait again for the time that is left.
int wait_until(int fd, short events, long long deadline) {
  for (;;) {
    const long long left = deadline - mono_ns();
    if (left <= 0) return 0;
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, static_cast<int>((left + kMs - 1) / kMs));
    if (rc > 0) return 1;
    if (rc < 0 && errno != EINTR) return -1;
  }
}

timeval as_timeval(long long ns) {
  if (ns < 1000) ns = 1000;  // a zero time-out would mean "wait for ever"
  return timeval{static_cast<time_t>(ns / 1000000000LL), static_cast<suseconds_t>((ns % 1000000000LL) / 1000)};
}

// The system's reason for `err`, with a small first letter ("connection refused").
const char* reason(int err, char* buf, std::size_t size) {
  const char* s = ::strerror_r(err, buf, size);
  if (s != buf) std::snprintf(buf, size, "%s", s);
  if (buf[0] != '\0') buf[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(buf[0])));
  return buf;
}

void seconds_text(int ms, char* out, std::size_t size) { std::snprintf(out, size, "%g s", ms / 1000.0); }

// BERTKIT_TRACE=FILE traces every session that has no trace of its own; "-" is stderr.
FILE* environment_trace() {
  static FILE* const stream = [] {
    const char* path = std::getenv("BERTKIT_TRACE");
    if (path == nullptr || *path == '\0') return static_cast<FILE*>(nullptr);
    if (std::strcmp(path, "-") == 0) return stderr;
    FILE* f = std::fopen(path, "ae");
    if (f != nullptr) std::setvbuf(f, nullptr, _IOLBF, 0);
    return f;
  }();
  return stream;
}

// BERTKIT_REPLY_LENGTHS=TEXT gives every session these lengths (reply_lengths.h); text
// that does not parse gives nothing and is said once on stderr.
const ReplyLengths& environment_lengths() {
  static const ReplyLengths lengths = [] {
    ReplyLengths l;
    const char* text = std::getenv("BERTKIT_REPLY_LENGTHS");
    if (text != nullptr && !l.parse(text))
      std::fprintf(stderr, "bertkit: BERTKIT_REPLY_LENGTHS=%s does not parse; every reply length is learned\n", text);
    return l;
  }();
  return lengths;
}

}  // namespace

HwLayer::~HwLayer() { close_own_trace(); }

int HwLayer::timeout_ms() const { return timeout_ms_ > 0 ? timeout_ms_ : io_timeout_ms(); }

void HwLayer::begin_call() {
  call_timed_out_ = false;
  clear_error();
}

void HwLayer::set_error(ErrorCode code, const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  error_code_ = code;
}

void HwLayer::set_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vsnprintf(error_, sizeof error_, format, args);
  va_end(args);
  error_code_ = ErrorCode::kFailed;
}

ErrorCode error_code_of_errno(int err) {
  switch (err) {
    case ECONNREFUSED: return ErrorCode::kRefused;
    case ETIMEDOUT: return ErrorCode::kTimedOut;
    case ECONNRESET: case EPIPE: case ECONNABORTED: return ErrorCode::kClosed;
    default: return ErrorCode::kNetwork;
  }
}

bool HwLayer::set_reply_lengths(const char* text) {
  ReplyLengths given;
  if (text == nullptr) {
    given = environment_lengths();
    given_by_call_ = false;
  } else {
    if (!given.parse(text)) return false;
    given_by_call_ = true;
  }
  given_ = given;
  lengths_.reset_to(given_);
  return true;
}

// ---- trace ----

void HwLayer::close_own_trace() {
  if (own_trace_ != nullptr) std::fclose(own_trace_);
  own_trace_ = nullptr;
}

void HwLayer::resolve_trace() {
  if (trace_mode_ == Trace::FromEnvironment) trace_ = environment_trace();
}

bool HwLayer::set_trace_path(const char* path) {
  close_own_trace();
  trace_ = nullptr;
  trace_mode_ = Trace::Off;
  if (path == nullptr || *path == '\0') return true;
  FILE* f = std::fopen(path, "ae");
  if (f == nullptr) return false;
  std::setvbuf(f, nullptr, _IOLBF, 0);
  own_trace_ = trace_ = f;
  trace_mode_ = Trace::Own;
  return true;
}

void HwLayer::set_trace_stream(FILE* stream) {
  close_own_trace();
  trace_ = stream;
  trace_mode_ = stream != nullptr ? Trace::Borrowed : Trace::Off;
}

void HwLayer::trace_line(const char* format, ...) {
  char text[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  ::localtime_r(&now.tv_sec, &local);
  char stamp[16];
  std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
  // One call per line, so lines of sessions on other threads never interleave.
  std::fprintf(trace_, "%s.%06ld %s %s\n", stamp, now.tv_nsec / 1000, peer_[0] ? peer_ : "-", text);
}

// ---- session ----

void HwLayer::close_socket() {
  if (socket_ >= 0) ::close(socket_);
  socket_ = -1;
  armed_wait_ns_ = -1;
}

// A non-blocking connect waited for with one deadline (signals never restart it); the
// connected socket then blocks, with the session's time-out on its sends and receives.
bool HwLayer::connect_socket(int ms) {
  char why[96];
  const long long start = mono_ns();
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
  auto fail = [&](const char* step, int err) {
    if (fd >= 0) ::close(fd);
    LastTransferResult = -1;
    if (step != nullptr)
      set_error(error_code_of_errno(err), "connect %s: %s%s%s", peer_, step, *step ? ": " : "", reason(err, why, sizeof why));
    if (trace_ != nullptr) trace_line("%s", error_);
    return false;
  };
  if (fd < 0) return fail("socket", errno);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail("bind", errno);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer_address_), sizeof peer_address_) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail("", errno);
    const int w = wait_until(fd, POLLOUT, start + ms * kMs);
    if (w == 0) {
      call_timed_out_ = true;
      char limit[24];
      seconds_text(ms, limit, sizeof limit);
      set_error(ErrorCode::kTimedOut, "connect %s: timed out after %s", peer_, limit);
      return fail(nullptr, 0);
    }
    if (w < 0) return fail("", errno);
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    if (err != 0) return fail("", err);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail("fcntl", errno);
  const timeval limit = as_timeval(ms * kMs);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  armed_wait_ns_ = ms * kMs;
  arrival_times_ = ::setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &one, sizeof one) == 0;
  LastTransferResult = 0;
  socket_ = fd;
  if (trace_ != nullptr) {
    char lengths[160];
    lengths_.format(lengths, sizeof lengths);
    trace_line("connected in %.3f ms; plain socket, stale bytes %s; reply lengths %s",
               static_cast<double>(mono_ns() - start) / 1e6,
               arrival_times_ ? "told by their arrival time" : "drained before each request", lengths);
  }
  return true;
}

bool HwLayer::OpenSession(const char* host, int port) {
  // A re-connect replaces the previous connection; the old descriptor must not leak.
  close_socket();
  open_ = reopen_ = false;
  call_timed_out_ = false;
  resolve_trace();
  if (!given_by_call_) given_ = environment_lengths();
  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (host == nullptr || ::inet_pton(AF_INET, host, &peer.sin_addr) != 1) {
    peer_[0] = '\0';
    LastTransferResult = -1;
    set_error(ErrorCode::kBadArgument, "connect %.40s: not a dotted IPv4 address", host != nullptr ? host : "(none)");
    if (trace_ != nullptr) trace_line("%s", error_);
    return false;
  }
  // What was learned from this address stays; another instrument is learned afresh.
  if (peer.sin_addr.s_addr != peer_address_.sin_addr.s_addr || peer.sin_port != peer_address_.sin_port)
    lengths_.reset_to(given_);
  peer_address_ = peer;
  std::snprintf(peer_, sizeof peer_, "%s:%d", host, port);
  if (responder_ != nullptr) return open_ = true;
  if (!connect_socket(timeout_ms())) return false;
  return open_ = true;
}

bool HwLayer::CloseSession() {
  if (!open_) {
    LastTransferResult = -1;
    return false;
  }
  open_ = reopen_ = false;
  // The descriptor number may be reused by the host process at once: forget it, so a
  // later request fails at its send instead of writing into somebody else's file.
  LastTransferResult = socket_ >= 0 ? ::close(socket_) : 0;
  socket_ = -1;
  armed_wait_ns_ = -1;
  if (trace_ != nullptr) trace_line("closed");
  return LastTransferResult == 0;
}

bool HwLayer::reopen(long long deadline) {
  close_socket();
  const long long left = deadline - mono_ns();
  if (left <= 0 || !connect_socket(static_cast<int>(std::max<long long>(left / kMs, 1)))) {
    char text[kErrorTextSize];
    std::snprintf(text, sizeof text, "%s", error_);
    set_error(left <= 0 ? ErrorCode::kTimedOut : error_code_, "reconnect after an exchange failed: %s", text);
    return false;
  }
  reopen_ = false;
  if (trace_ != nullptr) trace_line("reconnected: the replies of the earlier connection cannot reach this one");
  return true;
}

// ---- exchanges ----

// Only where the kernel gives no arrival times: receives what is waiting before the send.
bool HwLayer::drain_before_send(std::size_t* dropped_out) {
  std::size_t& dropped = *dropped_out;
  for (;;) {
    const ssize_t n = ::recv(socket_, Incoming, sizeof Incoming, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      if (dropped > 64 * kReplySize) break;  // a continuous sender: the reply check fails it
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    break;
  }
  return true;
}

bool HwLayer::set_receive_wait(long long ns) {
  if (ns == armed_wait_ns_) return true;
  const timeval limit = as_timeval(ns);
  if (::setsockopt(socket_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit) != 0) return false;
  armed_wait_ns_ = ns;
  return true;
}

long HwLayer::receive_some(std::size_t at, long long deadline, long long* arrived, int flags) {
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(timespec))];
  for (;;) {
    iovec iov{Incoming + at, sizeof Incoming - at};
    msghdr m{};
    m.msg_iov = &iov;
    m.msg_iovlen = 1;
    if (arrival_times_) {
      m.msg_control = control;
      m.msg_controllen = sizeof control;
    }
    const ssize_t n = ::recvmsg(socket_, &m, flags);
    if (n > 0) {
      *arrived = 0;
      if (arrival_times_) {
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c != nullptr; c = CMSG_NXTHDR(&m, c)) {
          if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SCM_TIMESTAMPNS) {
            timespec t{};
            std::memcpy(&t, CMSG_DATA(c), sizeof t);
            *arrived = static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec;
          }
        }
      }
      return static_cast<long>(n);
    }
    if (n == 0) return 0;
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -2;
    if (flags != 0 && errno != EINTR) return -1;
    // A signal or the socket's wait ran out: go on for what is left of the deadline.
    const long long left = deadline - mono_ns();
    if (left <= 0) return -1;
    if (!set_receive_wait(left)) return -2;
  }
}

bool HwLayer::send_frame(long long deadline) {
  for (std::size_t sent = 0; sent < kFrameSize;) {
    const ssize_t n = ::send(socket_, CommandFrame + sent, kFrameSize - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    const long long left = deadline - mono_ns();
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) && left > 0) {
      const timeval limit = as_timeval(left);  // rare: the instrument stopped taking frames
      ::setsockopt(socket_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
      continue;
    }
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) {
      LastTransferResult = static_cast<int>(sent);
      timed_out(0, 0);
      return false;
    }
    fail_connection("send", errno != 0 ? errno : EPIPE);
    return false;
  }
  return true;
}

void HwLayer::fail_connection(const char* what, int err) {
  LastTransferResult = -1;
  if (err == EPIPE || err == ECONNRESET) err = 0;  // the instrument closed its end
  char subject[96];
  frame_subject(CommandFrame, subject, sizeof subject);
  if (err == 0) {
    set_error(ErrorCode::kClosed, "instrument closed the connection (%s)", subject);
  } else {
    char why[96];
    set_error(error_code_of_errno(err), "%s failed: %s (%s)", what, reason(err, why, sizeof why), subject);
  }
  if (trace_ != nullptr) trace_line("<- %s", error_);
}

// The error is set: trace it and close the connection, to be opened again before the next
// exchange, so that nothing more of what this one met reaches it.
void HwLayer::reopen_before_next() {
  if (trace_ != nullptr) trace_line("<- %s", error_);
  close_socket();
  reopen_ = true;
}

// The exchange ran out of time: the call fails its remaining exchanges at once, and the
// connection is opened again before the next one, so this reply, should it still come,
// reaches a closed socket.
void HwLayer::timed_out(std::size_t got, std::size_t want) {
  call_timed_out_ = true;
  char subject[96];
  frame_subject(CommandFrame, subject, sizeof subject);
  if (got == 0) {
    char limit[24];
    seconds_text(timeout_ms(), limit, sizeof limit);
    set_error(ErrorCode::kTimedOut, "exchange timed out after %s (%s); reconnecting before the next exchange", limit, subject);
  } else {
    set_error(ErrorCode::kShortReply, "reply short: %zu of %zu bytes (%s); reconnecting before the next exchange", got, want, subject);
  }
  reopen_before_next();
}

// More bytes than a whole reply: none of them is used, and the connection is opened
// again before the next exchange so that nothing of this stream reaches it.
void HwLayer::resynchronise(const char* why, std::size_t got, std::size_t want) {
  LastTransferResult = static_cast<int>(got);
  char subject[96];
  frame_subject(CommandFrame, subject, sizeof subject);
  set_error(ErrorCode::kNetwork, "%s: %zu bytes where %zu make a whole reply (%s); reconnecting before the next exchange", why, got,
            want, subject);
  reopen_before_next();
}

// Bytes that arrived before the request (the previous exchange was whole and alone, so
// nobody asked for them): the exchange fails without taking a reply, and the connection
// is opened again before the next exchange so that nothing more of this stream reaches
// it. Deciding by the bytes' arrival and not by a wait for more keeps it independent of
// how the sender paces them.
void HwLayer::unsolicited(std::size_t n) {
  LastTransferResult = 0;
  char subject[96];
  frame_subject(CommandFrame, subject, sizeof subject);
  set_error(ErrorCode::kNetwork, "%zu bytes nobody asked for arrived before the request (%s); reconnecting before the next exchange",
            n, subject);
  reopen_before_next();
}

bool HwLayer::exchange_from_responder(uint8_t* dst, std::size_t want, std::size_t* length) {
  if (call_timed_out_) return false;
  const std::size_t got = std::min(responder_(responder_context_, CommandFrame, Incoming, want), want);
  if (got != want) {
    LastTransferResult = static_cast<int>(got);
    call_timed_out_ = true;
    char subject[96];
    frame_subject(CommandFrame, subject, sizeof subject);
    set_error(ErrorCode::kShortReply, "reply short: %zu of %zu bytes (%s)", got, want, subject);
    return false;
  }
  if (dst != nullptr) std::memcpy(dst, Incoming, want);
  if (length != nullptr) *length = want;
  LastTransferResult = static_cast<int>(want);
  return true;
}

bool HwLayer::exchange_once(uint8_t* dst, ReplyKind kind, std::size_t n, std::size_t* length) {
  const int known = lengths_.expected(kind, n);
  const std::size_t least = ReplyLengths::minimum(kind, n);
  if (responder_ != nullptr)
    return exchange_from_responder(dst, known >= 0 ? static_cast<std::size_t>(known) : least, length);
  if (!open_) {
    LastTransferResult = -1;
    char subject[96];
    frame_subject(CommandFrame, subject, sizeof subject);
    set_error(ErrorCode::kNotConnected, "not connected (%s)", subject);
    return false;
  }
  // The instrument stopped answering earlier in this call: no more waiting in it.
  if (call_timed_out_) {
    LastTransferResult = -1;
    return false;
  }
  const long long start = mono_ns();
  const long long deadline = start + timeout_ms() * kMs;
  if (reopen_ && !reopen(deadline)) return false;
  if (set_receive_wait(timeout_ms() * kMs) == false) {
    fail_connection("receive", errno);
    return false;
  }
  if (!arrival_times_) {
    std::size_t dropped = 0;
    if (!drain_before_send(&dropped)) {
      fail_connection("receive", 0);
      return false;
    }
    if (dropped > 0) {
      unsolicited(dropped);
      return false;
    }
  }
  const long long sent_at = real_ns();
  if (trace_ != nullptr) {
    char request[128];
    frame_request(CommandFrame, request, sizeof request);
    trace_line("-> %s", request);
  }
  if (!send_frame(deadline)) return false;

  const bool learning = known < 0;
  const std::size_t want = learning ? least : static_cast<std::size_t>(known);
  std::size_t got = 0;
  long long arrived = 0;
  bool first = true;
  bool first_piece_whole = true;  // the reply came in one receive
  // Receives until `until` once more; false when the exchange has failed (said), with
  // *r = 0 when the wait ran out. The first receive of an exchange blocks on the socket
  // (whose time-out is the exchange's); later ones wait with poll, which ends on time.
  auto receive = [&](long long until, long* r) {
    for (;;) {
      long n;
      if (first) {
        first = false;
        n = receive_some(got, until, &arrived, 0);
      } else {
        const int w = wait_until(socket_, POLLIN, until);
        if (w == 0) {
          *r = 0;
          return true;
        }
        n = w < 0 ? -2 : receive_some(got, until, &arrived, MSG_DONTWAIT);
        if (n == -1) continue;  // nothing after all: wait again
      }
      if (n == -1) {
        *r = 0;
        return true;
      }
      if (n <= 0) {
        fail_connection("receive", n == 0 ? 0 : errno);
        return false;
      }
      if (got == 0 && arrival_times_ && arrived != 0 && arrived < sent_at) {
        // Every byte of this receive came before the request went out. With a time-out
        // or an overlong reply the connection is opened again, so these are bytes
        // nobody asked for: a duplicate, or a sender that does not stop. Whatever
        // follows them cannot be trusted to be this request's reply.
        unsolicited(static_cast<std::size_t>(n));
        return false;
      }
      *r = n;
      if (got == 0 && static_cast<std::size_t>(n) < want) first_piece_whole = false;
      got += static_cast<std::size_t>(n);
      return true;
    }
  };
  while (got < want) {
    long r = 0;
    if (!receive(deadline, &r)) return false;
    if (r == 0) {
      LastTransferResult = static_cast<int>(got);
      // A reply of a plausible length that stays shorter than the one learned: the
      // learned length may have come from a reply that was not whole or not alone.
      if (!learning && got >= least) lengths_.forget(kind);
      timed_out(got, want);
      return false;
    }
  }
  if (!learning && got > want) {
    if (lengths_.overlong(kind)) lengths_.forget(kind);
    resynchronise("reply too long", got, want);
    return false;
  }
  long long took = arrival_times_ && arrived != 0 ? arrived - sent_at : 0;
  if (learning) {
    // The first reply of its kind: whole once nothing more follows for a quiet interval.
    const long long quiet = std::min<long long>(kQuietNs, timeout_ms() * kMs / 4);
    for (;;) {
      if (got > kReplySize) {
        resynchronise("reply too long", got, kReplySize);
        return false;
      }
      first = false;
      long r = 0;
      if (!receive(std::min(deadline, mono_ns() + quiet), &r)) return false;
      if (r == 0) break;
    }
    if (arrival_times_ && arrived != 0) took = arrived - sent_at;
    lengths_.learned(kind, n, got);
    if (got > 0) lengths_.observed(kind, took);
    if (trace_ != nullptr) {
      char lengths[160];
      lengths_.format(lengths, sizeof lengths);
      trace_line("learned a reply of %zu bytes; reply lengths %s", got, lengths);
    }
  } else if (got > 0) {
    const long long usual = lengths_.typical_ns(kind);
    if (!arrival_times_) took = mono_ns() - start;
    const bool late = usual > 0 && took > 2 * usual + kLateMarginNs;
    if (late || !first_piece_whole) {
      // Much later than usual (a duplicate of an earlier reply looks like this), or put
      // together from pieces (a stream that never stops does): it is this exchange's
      // reply only if nothing follows it within a grace.
      const std::size_t whole = got;
      long r = 0;
      if (!receive(std::min(deadline, mono_ns() + (late ? 4 * usual : 0) + kGraceNs), &r)) return false;
      if (r > 0) {
        resynchronise(late ? "more bytes followed a late reply" : "more bytes followed a reply", got, whole);
        return false;
      }
    }
    if (!late && first_piece_whole) lengths_.observed(kind, took);
    lengths_.fitted(kind);
  }
  if (dst != nullptr) std::memcpy(dst, Incoming, got);
  if (length != nullptr) *length = got;
  LastTransferResult = static_cast<int>(got);
  if (trace_ != nullptr) {
    char meaning[96];
    reply_meaning(CommandFrame, Incoming, got, meaning, sizeof meaning);
    trace_line("<- %zu bytes in %.3f ms: %s", got, static_cast<double>(mono_ns() - start) / 1e6, meaning);
  }
  return true;
}

bool HwLayer::RegisterTransaction(uint16_t write, uint16_t target, uint16_t address,
                                  uint16_t* value) {
  uint16_t word = static_cast<uint16_t>(address | (target << 11) | (write != 0 ? 0x8000 : 0));
  if (write == 0) word &= 0x7FFF;
  CommandFrame[0] = 0xF0;
  CommandFrame[1] = CommandFrame[2] = CommandFrame[3] = 0x00;
  CommandFrame[4] = static_cast<uint8_t>(word & 0xFF);
  CommandFrame[5] = static_cast<uint8_t>(word >> 8);
  if (write != 0) {
    uint16_t v = value != nullptr ? *value : 0;
    CommandFrame[6] = static_cast<uint8_t>(v & 0xFF);
    CommandFrame[7] = static_cast<uint8_t>(v >> 8);
    return exchange(ResponseBuffer, ReplyKind::Write, 0);
  }
  bool ok = exchange(ResponseBuffer, ReplyKind::Register, 0);
  LastTransferResult = ok ? 1 : 0;
  if (value != nullptr) *value = static_cast<uint16_t>(ResponseBuffer[1] | (ResponseBuffer[2] << 8));
  return ok;
}

void HwLayer::set_block_frame(uint8_t sub, uint8_t b2, uint8_t b3, uint8_t b4) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = sub;
  CommandFrame[2] = b2;
  CommandFrame[3] = b3;
  CommandFrame[4] = b4;
}

bool HwLayer::ReadMemoryBlock(uint8_t selector, uint32_t address, uint8_t* area128) {
  set_block_frame(0x00, 0x01, 0x80, selector);
  for (int i = 0; i < 4; ++i) CommandFrame[5 + i] = static_cast<uint8_t>(address >> (8 * i));
  bool ok = exchange(ResponseBuffer, ReplyKind::Memory, 0);
  LastTransferResult = ok ? 1 : 0;
  if (area128 != nullptr) std::memcpy(area128, ResponseBuffer, 128);
  return ok;
}

bool HwLayer::ReadScanBlock(uint8_t target, uint8_t* area1024) {
  set_block_frame(0x02, target, 0x7F, 0x7F);
  return exchange(area1024, ReplyKind::Block, 0);
}

bool HwLayer::ReadScanBlocks(uint8_t target, uint16_t n, uint8_t* area) {
  bool all = true;
  for (uint16_t k = 0; k < n; ++k) {
    set_block_frame(0x02, target, static_cast<uint8_t>(k & 0xFF), 0x00);
    // A failed block keeps its old contents and the loop goes on.
    all = exchange(area != nullptr ? area + kReplySize * k : nullptr, ReplyKind::Block, 0) && all;
  }
  return all;
}

bool HwLayer::ReadScanBlockAt(uint8_t target, uint16_t k, uint8_t* area) {
  set_block_frame(0x02, target, static_cast<uint8_t>(k & 0xFF), 0x00);
  return exchange(area != nullptr ? area + kReplySize * k : nullptr, ReplyKind::Block, 0);
}

bool HwLayer::ReadVerticalScanBlock(uint8_t target, uint8_t column, uint8_t* area1024) {
  set_block_frame(0x04, target, column, 0x7F);
  return exchange(area1024, ReplyKind::Block, 0);
}

bool HwLayer::ReadSweepBlock(uint8_t target, uint8_t second, uint8_t third, uint8_t* area1024) {
  set_block_frame(0x03, target, second, third);
  return exchange(area1024, ReplyKind::Block, 0);
}

bool HwLayer::ModuleBlockRead(uint8_t p1, uint8_t n, uint8_t p2, uint8_t* area) {
  set_block_frame(0x06, 0x01, n, p1);
  CommandFrame[5] = p2;
  bool ok = exchange(ResponseBuffer, ReplyKind::Module, n);
  if (area != nullptr && n > 0) std::memcpy(area, ResponseBuffer, n);
  return ok;
}

bool HwLayer::ModuleBlockWrite(uint8_t p1, uint8_t n, uint8_t p2, const uint8_t* data) {
  set_block_frame(0x06, 0x00, n, p1);
  CommandFrame[5] = p2;
  // Only the frame's 128 bytes are sent: at most 119 data bytes reach the instrument.
  std::size_t copy = std::min<std::size_t>(n, kModuleWriteMax);
  if (data != nullptr && copy > 0) std::memcpy(CommandFrame + 9, data, copy);
  return exchange(ResponseBuffer, ReplyKind::ModuleWrite, 0);
}

bool HwLayer::SendQuickSettings(const uint8_t p1to10[10], uint16_t p11, const uint8_t p12to15[4]) {
  set_block_frame(0x07, 0x00, 0x00, p1to10[0]);
  for (int i = 1; i < 10; ++i) CommandFrame[4 + i] = p1to10[i];
  CommandFrame[14] = static_cast<uint8_t>(p11 & 0xFF);
  CommandFrame[15] = static_cast<uint8_t>(p11 >> 8);
  for (int i = 0; i < 4; ++i) CommandFrame[16 + i] = p12to15[i];
  return exchange(ResponseBuffer, ReplyKind::Quick, 0);
}

}  // namespace bertkit
