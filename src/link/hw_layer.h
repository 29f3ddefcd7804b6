// HwLayer: the TCP session of one device object and its frame buffers.
//
// Every request is one 128-byte frame. What the instrument fixes about its replies: a
// register read's value is in reply bytes 1-2, a memory block's data in bytes 0..127, a
// module read's data in bytes 0..n-1, no reply is longer than 1024 bytes, and scan, sweep
// and vertical-scan requests are each answered by one 1024-byte block. Every other length
// is the instrument's own, so the session learns it (reply_lengths.h): the first reply of
// a kind after connect is taken whole once at least the kind's minimum has arrived and no
// further byte follows within a short quiet interval; from then on a reply of that kind is
// whole at the learned length. TCP keeps no message boundaries, so:
//   - bytes that arrived before a request was sent were asked for by nobody (every
//     exchange that ends without a whole reply of its own reopens the connection): the
//     kernel's arrival time of each receive tells them apart without an extra system
//     call (where arrival times are not available, a draining receive before the send
//     does it), and the exchange fails and reopens the connection, since what follows
//     such bytes cannot be trusted to be its reply;
//   - a reply is received until it is whole; one that is still short when the time-out
//     ends fails its exchange, and its bytes are not used;
//   - bytes beyond a whole reply fail the exchange (a reply is never read from its tail)
//     and the connection is reopened before the next exchange;
//   - a reply that comes much later than this kind's replies usually do is held for a
//     short grace to see whether another follows it (the mark of a duplicated reply).
// Each exchange has one deadline (the session's time-out) for its send and its receive
// together; a signal never extends it. Once an exchange has timed out, the remaining
// exchanges of the same export call fail at once without traffic (begin_call() starts a
// new call), so a dead instrument costs one time-out per call; the connection is then
// closed and opened again before the next exchange, so a reply that comes after its
// time-out never reaches a later exchange.
//
// Reply bytes of a failed exchange are never used: the response area keeps the previous
// whole reply, so a failed register read reports the previous reply's bytes 1-2, and a
// failed block read leaves the caller's area as it was. Bytes of the frame that a frame
// kind does not set keep what earlier frames wrote there.
//
// The session also keeps the text of the last failure it detected ("exchange timed out
// after 100 s (register 527 of target 2)") in a fixed buffer, and can trace every frame
// sent and received with its meaning and timing to a file (per session, or for every
// session through the environment variable BERTKIT_TRACE=FILE, "-" for stderr). No text
// is formatted on the way of a successful exchange unless the trace is on.
#pragma once

#include <netinet/in.h>

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/error_code.h"
#include "link/reply_lengths.h"

namespace bertkit {

inline constexpr int kInstrumentPort = 6653;
inline constexpr std::size_t kFrameSize = 128;
inline constexpr std::size_t kReplySize = 1024;
inline constexpr std::size_t kModuleWriteMax = kFrameSize - 9;  // data bytes that fit a frame
inline constexpr std::size_t kErrorTextSize = 192;

class HwLayer {
 public:
  HwLayer() = default;
  HwLayer(const HwLayer&) = delete;
  HwLayer& operator=(const HwLayer&) = delete;
  ~HwLayer();  // the connection is left as it is, like the original object at unload

  // Opens a new session to host:port. Any earlier socket of this session is closed first.
  // host must be dotted IPv4 text; no name is looked up. The connect ends by the
  // session's time-out. Reply lengths learned from the same address are kept.
  bool OpenSession(const char* host, int port);
  bool CloseSession();

  // One 16-bit access of register `address` (11 bits) of `target` (4 bits).
  bool RegisterTransaction(uint16_t write, uint16_t target, uint16_t address, uint16_t* value);

  // Block frames. The scan, sweep and vertical-scan reads return whether every block they
  // asked for arrived whole (the measurement operations decide what their own result says).
  bool ReadMemoryBlock(uint8_t selector, uint32_t address, uint8_t* area128);
  bool ReadScanBlock(uint8_t target, uint8_t* area1024);
  bool ReadScanBlocks(uint8_t target, uint16_t n, uint8_t* area);
  bool ReadScanBlockAt(uint8_t target, uint16_t k, uint8_t* area);
  bool ReadVerticalScanBlock(uint8_t target, uint8_t column, uint8_t* area1024);
  bool ReadSweepBlock(uint8_t target, uint8_t second, uint8_t third, uint8_t* area1024);
  bool ModuleBlockRead(uint8_t p1, uint8_t n, uint8_t p2, uint8_t* area);
  bool ModuleBlockWrite(uint8_t p1, uint8_t n, uint8_t p2, const uint8_t* data);
  bool SendQuickSettings(const uint8_t params1to10[10], uint16_t param11, const uint8_t params12to15[4]);

  // The session is open from a successful OpenSession to CloseSession, also while its
  // connection waits to be reopened after a time-out.
  bool is_open() const { return open_; }
  int descriptor() const { return socket_; }  // for measuring bare exchanges beside ours
  int last_transfer_result() const { return LastTransferResult; }
  const uint8_t* command_frame() const { return CommandFrame; }
  const uint8_t* response_buffer() const { return ResponseBuffer; }

  // ---- the export call ----
  // A new export call on this session: clears the last-error text and lets exchanges
  // through again after a time-out of the previous call.
  void begin_call();
  // True once an exchange of the current call has timed out (the rest fail at once).
  bool call_timed_out() const { return call_timed_out_; }
  // Exchanges of this session that failed so far (see ExchangeWatch).
  uint32_t failed_exchanges() const { return failures_; }

  // ---- time-out ----
  // Exchange and connect time-out of this session in ms; 0 or less restores the default
  // (io_timeout_ms(): 100 s in production). Takes effect at the next exchange.
  void set_timeout_ms(int ms) { timeout_ms_ = ms > 0 ? ms : 0; }
  int timeout_ms() const;

  // ---- reply lengths ----
  // What the session knows of the instrument's reply lengths, as text (see
  // reply_lengths.h for the format).
  void reply_lengths_text(char* out, std::size_t size) const { lengths_.format(out, size); }
  // Gives the lengths of `text` (kinds it leaves out or marks "?" are learned); nullptr
  // goes back to the environment's BERTKIT_REPLY_LENGTHS. False, and nothing changed, for
  // text that does not parse.
  bool set_reply_lengths(const char* text);
  const ReplyLengths& reply_lengths() const { return lengths_; }

  // ---- last error ----
  // The text and its code (ErrorCode) are set together; a text given without a code has
  // ErrorCode::kFailed.
  const char* last_error() const { return error_; }
  ErrorCode last_error_code() const { return error_code_; }
  void set_error(ErrorCode code, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void set_error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void clear_error() {
    error_[0] = '\0';
    error_code_ = ErrorCode::kNone;
  }

  // ---- trace ----
  // Traces this session to `path` (appended), or switches the trace off with nullptr or
  // "". False when the file cannot be opened (the trace is then off).
  bool set_trace_path(const char* path);
  // Traces this session to an open stream the caller keeps (nullptr: off).
  void set_trace_stream(FILE* stream);
  bool tracing() const { return trace_ != nullptr; }

  // ---- in-process instrument ----
  // Replaces the socket by a function that answers each frame in the process (the reply
  // fuzz target uses it): it gets the frame and room for the `want` bytes of a whole reply
  // (the kind's known length, else its minimum) and returns how many it wrote; fewer than
  // `want` is a reply that stayed short. With a responder, OpenSession opens no socket and
  // nothing is learned. nullptr restores the socket.
  using Responder = std::size_t (*)(void* context, const uint8_t* frame, uint8_t* reply,
                                    std::size_t want);
  void set_responder(Responder responder, void* context) {
    responder_ = responder;
    responder_context_ = context;
  }

 private:
  enum class Trace : uint8_t { FromEnvironment, Off, Own, Borrowed };

  // One exchange: send the frame, receive a whole reply of kind `kind` (module reads:
  // count n) into `dst` (untouched unless the reply is whole); its length in *length.
  bool exchange(uint8_t* dst, ReplyKind kind, std::size_t n, std::size_t* length = nullptr) {
    const bool ok = exchange_once(dst, kind, n, length);
    if (!ok) ++failures_;
    return ok;
  }
  bool exchange_once(uint8_t* dst, ReplyKind kind, std::size_t n, std::size_t* length);
  bool exchange_from_responder(uint8_t* dst, std::size_t want, std::size_t* length);
  bool reopen(long long deadline);
  bool connect_socket(int ms);
  bool drain_before_send(std::size_t* dropped);
  bool set_receive_wait(long long ns);
  bool send_frame(long long deadline_ns);
  // One receive into Incoming + at: >0 bytes, 0 peer closed, -1 time-out (the wait ran
  // out; with MSG_DONTWAIT in flags: nothing there), -2 error. *arrived: the kernel's arrival time of the last byte (0 unknown).
  long receive_some(std::size_t at, long long deadline_ns, long long* arrived, int flags);
  void fail_connection(const char* what, int err);
  void timed_out(std::size_t got, std::size_t want);
  void resynchronise(const char* why, std::size_t got, std::size_t want);
  void unsolicited(std::size_t n);
  void reopen_before_next();
  void set_block_frame(uint8_t sub, uint8_t b2, uint8_t b3, uint8_t b4);
  void trace_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void close_own_trace();
  void resolve_trace();
  void close_socket();

  uint8_t CommandFrame[kFrameSize] = {};
  uint8_t ResponseBuffer[kReplySize] = {};
  int socket_ = -1;
  int LastTransferResult = 0;

  uint32_t failures_ = 0;
  // A reply being received, until it is whole; room beyond the longest reply shows bytes
  // that follow a whole one.
  uint8_t Incoming[2 * kReplySize + 64];
  int timeout_ms_ = 0;           // 0: the default
  long long armed_wait_ns_ = -1; // the socket's receive time-out as last set
  bool open_ = false;
  bool reopen_ = false;          // the connection is to be opened again before the next exchange
  bool arrival_times_ = false;   // the kernel stamps each receive with its arrival time
  bool call_timed_out_ = false;
  sockaddr_in peer_address_{};
  ReplyLengths lengths_;
  ReplyLengths given_;           // lengths given by set_reply_lengths or the environment
  bool given_by_call_ = false;
  Trace trace_mode_ = Trace::FromEnvironment;
  FILE* trace_ = nullptr;
  FILE* own_trace_ = nullptr;
  char peer_[32] = {};
  char error_[kErrorTextSize] = {};
  ErrorCode error_code_ = ErrorCode::kNone;
  Responder responder_ = nullptr;
  void* responder_context_ = nullptr;
};

// Tells whether every exchange of a stretch of an operation succeeded, for the results
// that report data or state:  ExchangeWatch watch(Hw); ...; return watch.all_ok() ? 1 : 0;
class ExchangeWatch {
 public:
  explicit ExchangeWatch(const HwLayer& hw) : hw_(hw), start_(hw.failed_exchanges()) {}
  bool all_ok() const { return hw_.failed_exchanges() == start_; }

 private:
  const HwLayer& hw_;
  uint32_t start_;
};

}  // namespace bertkit
