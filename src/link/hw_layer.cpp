#include "link/hw_layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "link/frame_text.h"
#include "link/timing.h"

namespace bertkit {
namespace {

using Clock = std::chrono::steady_clock;

// After a time-out, the late reply of that exchange may arrive just in front of the next
// one's: a whole reply is then held this long to see whether another follows it.
constexpr int kLateReplyGraceMs = 20;

int remaining_ms(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits until `events` are ready on fd or the deadline passes: 1 ready, 0 time-out,
// -1 error. A signal only makes it wait again for the time that is left.
int wait_until(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd p{fd, events, 0};
    const int rc = ::poll(&p, 1, remaining_ms(deadline));
    if (rc > 0) return 1;
    if (rc == 0) {
      if (Clock::now() >= deadline) return 0;
      continue;
    }
    if (errno != EINTR) return -1;
  }
}

// The system's reason for `err`, with a small first letter ("connection refused").
const char* reason(int err, char* buf, std::size_t size) {
  const char* s = ::strerror_r(err, buf, size);
  if (s != buf) std::snprintf(buf, size, "%s", s);
  if (buf[0] != '\0') buf[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(buf[0])));
  return buf;
}

void seconds_text(int ms, char* out, std::size_t size) { std::snprintf(out, size, "%g s", ms / 1000.0); }

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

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

bool HwLayer::OpenSession(const char* host, int port) {
  // A re-connect replaces the previous connection; the old descriptor must not leak.
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  owed_ = false;
  call_timed_out_ = false;
  resolve_trace();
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
  std::snprintf(peer_, sizeof peer_, "%s:%d", host, port);
  if (responder_ != nullptr) return true;

  char why[96];
  const auto start = Clock::now();
  const int ms = timeout_ms();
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

  // A non-blocking connect waited for with one deadline: signals never restart it.
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer) != 0) {
    if (errno != EINPROGRESS && errno != EINTR) return fail("", errno);
    const int w = wait_until(fd, POLLOUT, start + std::chrono::milliseconds(ms));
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
  LastTransferResult = 0;
  socket_ = fd;
  if (trace_ != nullptr) trace_line("connected in %.3f ms", ms_since(start));
  return true;
}

bool HwLayer::CloseSession() {
  if (socket_ < 0) {
    LastTransferResult = -1;
    return false;
  }
  LastTransferResult = ::close(socket_);
  // The descriptor number may be reused by the host process at once: forget it, so a
  // later request fails at its send instead of writing into somebody else's file.
  socket_ = -1;
  if (trace_ != nullptr) trace_line("closed");
  return LastTransferResult == 0;
}

// ---- exchanges ----

bool HwLayer::discard_stale() {
  std::size_t dropped = 0;
  for (;;) {
    const ssize_t n = ::recv(socket_, Incoming, sizeof Incoming, MSG_DONTWAIT);
    if (n > 0) {
      dropped += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    break;
  }
  if (dropped > 0) {
    owed_ = false;  // the reply that came late has been and gone
    if (trace_ != nullptr) trace_line("discarded %zu stale bytes", dropped);
  }
  return true;
}

void HwLayer::fail_connection(const char* subject, const char* what, int err) {
  LastTransferResult = -1;
  if (err == 0) {
    set_error(ErrorCode::kClosed, "instrument closed the connection (%s)", subject);
  } else {
    char why[96];
    set_error(error_code_of_errno(err), "%s failed: %s (%s)", what, reason(err, why, sizeof why), subject);
  }
  if (trace_ != nullptr) trace_line("<- %s", error_);
}

void HwLayer::timed_out(const char* subject, std::size_t got, std::size_t want) {
  call_timed_out_ = true;
  if (got == 0) {
    char limit[24];
    seconds_text(timeout_ms(), limit, sizeof limit);
    set_error(ErrorCode::kTimedOut, "exchange timed out after %s (%s)", limit, subject);
  } else {
    set_error(ErrorCode::kShortReply, "reply short: %zu of %zu bytes (%s)", got, want, subject);
  }
  if (trace_ != nullptr) trace_line("<- %s", error_);
}

bool HwLayer::receive_from_responder(std::size_t reply_len, const char* subject) {
  const std::size_t got = std::min(responder_(responder_context_, CommandFrame, Incoming, reply_len), reply_len);
  if (got == reply_len) return true;
  LastTransferResult = static_cast<int>(got);
  timed_out(subject, got, reply_len);
  return false;
}

bool HwLayer::exchange_once(uint8_t* dst, std::size_t reply_len) {
  char subject[96];
  frame_subject(CommandFrame, subject, sizeof subject);
  if (responder_ != nullptr) {
    if (call_timed_out_ || !receive_from_responder(reply_len, subject)) return false;
    if (dst != nullptr) std::memcpy(dst, Incoming, reply_len);
    LastTransferResult = static_cast<int>(reply_len);
    return true;
  }
  if (socket_ < 0) {
    LastTransferResult = -1;
    set_error(ErrorCode::kNotConnected, "not connected (%s)", subject);
    return false;
  }
  // The instrument stopped answering earlier in this call: no more waiting in it.
  if (call_timed_out_) {
    LastTransferResult = -1;
    return false;
  }
  if (!discard_stale()) {
    fail_connection(subject, "receive", 0);
    return false;
  }
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(timeout_ms());
  if (trace_ != nullptr) {
    char request[128];
    frame_request(CommandFrame, request, sizeof request);
    trace_line("-> %s", request);
  }

  for (std::size_t sent = 0; sent < kFrameSize;) {
    const ssize_t n = ::send(socket_, CommandFrame + sent, kFrameSize - sent, MSG_NOSIGNAL);
    if (n > 0) {
      sent += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const int w = wait_until(socket_, POLLOUT, deadline);
      if (w > 0) continue;
      if (w == 0) {
        LastTransferResult = static_cast<int>(sent);
        timed_out(subject, 0, reply_len);
        return false;
      }
    }
    fail_connection(subject, "send", errno != 0 ? errno : EPIPE);
    return false;
  }

  std::size_t got = 0;
  for (;;) {
    if (got == reply_len) {
      // More bytes right behind a whole reply: the one in hand answered an earlier
      // request, and this request's reply follows it.
      const int grace = owed_ ? std::min(kLateReplyGraceMs, remaining_ms(deadline)) : 0;
      const auto until = Clock::now() + std::chrono::milliseconds(grace);
      uint8_t next = 0;
      if (wait_until(socket_, POLLIN, until) <= 0 ||
          ::recv(socket_, &next, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
        break;
      if (trace_ != nullptr) trace_line("<- %zu bytes of an earlier reply, skipped", got);
      got = 0;
    }
    const ssize_t n = ::recv(socket_, Incoming + got, reply_len - got, MSG_DONTWAIT);
    if (n > 0) {
      got += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) {
      fail_connection(subject, "receive", 0);
      return false;
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const int w = wait_until(socket_, POLLIN, deadline);
      if (w > 0) continue;
      if (w == 0) {
        LastTransferResult = static_cast<int>(got);
        owed_ = true;
        timed_out(subject, got, reply_len);
        return false;
      }
    }
    fail_connection(subject, "receive", errno);
    return false;
  }
  if (dst != nullptr) std::memcpy(dst, Incoming, reply_len);
  owed_ = false;
  LastTransferResult = static_cast<int>(reply_len);
  if (trace_ != nullptr) {
    char meaning[96];
    reply_meaning(CommandFrame, Incoming, reply_len, meaning, sizeof meaning);
    trace_line("<- %zu bytes in %.3f ms: %s", reply_len, ms_since(start), meaning);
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
    return exchange_into_response(kShortReply);
  }
  bool ok = exchange_into_response(kShortReply);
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
  bool ok = exchange_into_response(kMemoryReply);
  LastTransferResult = ok ? 1 : 0;
  if (area128 != nullptr) std::memcpy(area128, ResponseBuffer, kMemoryReply);
  return ok;
}

bool HwLayer::ReadScanBlock(uint8_t target, uint8_t* area1024) {
  set_block_frame(0x02, target, 0x7F, 0x7F);
  return exchange(area1024, kReplySize);
}

bool HwLayer::ReadScanBlocks(uint8_t target, uint16_t n, uint8_t* area) {
  bool all = true;
  for (uint16_t k = 0; k < n; ++k) {
    set_block_frame(0x02, target, static_cast<uint8_t>(k & 0xFF), 0x00);
    // A failed block keeps its old contents and the loop goes on.
    all = exchange(area != nullptr ? area + kReplySize * k : nullptr, kReplySize) && all;
  }
  return all;
}

bool HwLayer::ReadScanBlockAt(uint8_t target, uint16_t k, uint8_t* area) {
  set_block_frame(0x02, target, static_cast<uint8_t>(k & 0xFF), 0x00);
  return exchange(area != nullptr ? area + kReplySize * k : nullptr, kReplySize);
}

bool HwLayer::ReadVerticalScanBlock(uint8_t target, uint8_t column, uint8_t* area1024) {
  set_block_frame(0x04, target, column, 0x7F);
  return exchange(area1024, kReplySize);
}

bool HwLayer::ReadSweepBlock(uint8_t target, uint8_t second, uint8_t third, uint8_t* area1024) {
  set_block_frame(0x03, target, second, third);
  return exchange(area1024, kReplySize);
}

bool HwLayer::ModuleBlockRead(uint8_t p1, uint8_t n, uint8_t p2, uint8_t* area) {
  set_block_frame(0x06, 0x01, n, p1);
  CommandFrame[5] = p2;
  // The instrument answers with the bytes asked for, and never fewer than 8.
  bool ok = exchange_into_response(std::max<std::size_t>(n, kShortReply));
  if (area != nullptr && n > 0) std::memcpy(area, ResponseBuffer, n);
  return ok;
}

bool HwLayer::ModuleBlockWrite(uint8_t p1, uint8_t n, uint8_t p2, const uint8_t* data) {
  set_block_frame(0x06, 0x00, n, p1);
  CommandFrame[5] = p2;
  // Only the frame's 128 bytes are sent: at most 119 data bytes reach the instrument.
  std::size_t copy = std::min<std::size_t>(n, kModuleWriteMax);
  if (data != nullptr && copy > 0) std::memcpy(CommandFrame + 9, data, copy);
  return exchange_into_response(kShortReply);
}

bool HwLayer::SendQuickSettings(const uint8_t p1to10[10], uint16_t p11, const uint8_t p12to15[4]) {
  set_block_frame(0x07, 0x00, 0x00, p1to10[0]);
  for (int i = 1; i < 10; ++i) CommandFrame[4 + i] = p1to10[i];
  CommandFrame[14] = static_cast<uint8_t>(p11 & 0xFF);
  CommandFrame[15] = static_cast<uint8_t>(p11 >> 8);
  for (int i = 0; i < 4; ++i) CommandFrame[16 + i] = p12to15[i];
  return exchange_into_response(kShortReply);
}

}  // namespace bertkit
