// HwLayer: the TCP session of one device object and its frame buffers.
//
// Every request is one 128-byte frame; every reply is taken whole, at the length the
// instrument gives its kind (register and write acknowledgements 8 bytes, memory blocks
// 128, scan, sweep and vertical-scan blocks 1024, module reads the count asked for but at
// least 8). TCP keeps no message boundaries, so:
//   - bytes already waiting before a request belong to an exchange that has ended and are
//     discarded before the frame goes out;
//   - a reply is received until it is whole; one that is still short when the time-out
//     ends fails its exchange, and its bytes are not used;
//   - when more bytes than one reply follow the request at once (a late reply in front of
//     this one), the last whole reply is this exchange's.
// Each exchange has one deadline (the session's time-out) for its send and its receive
// together; a signal never extends it. Once an exchange has timed out, the remaining
// exchanges of the same export call fail at once without traffic (begin_call() starts a
// new call), so a dead instrument costs one time-out per call.
//
// Reply bytes of a failed exchange are never used: the response area keeps the previous
// whole reply, so a failed register read reports the previous reply's bytes 1-2, and a
// failed block read leaves the caller's area as it was. Bytes of the frame that a frame
// kind does not set keep what earlier frames wrote there.
//
// The session also keeps the text of the last failure it detected ("exchange timed out
// after 100 s (register 527 of target 2)") in a fixed buffer, and can trace every frame
// sent and received with its meaning and timing to a file (per session, or for every
// session through the environment variable BERTKIT_TRACE=FILE, "-" for stderr).
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "link/error_code.h"

namespace bertkit {

inline constexpr int kInstrumentPort = 6653;
inline constexpr std::size_t kFrameSize = 128;
inline constexpr std::size_t kReplySize = 1024;
inline constexpr std::size_t kModuleWriteMax = kFrameSize - 9;  // data bytes that fit a frame
inline constexpr std::size_t kShortReply = 8;     // register replies, write acknowledgements
inline constexpr std::size_t kMemoryReply = 128;  // a memory block
inline constexpr std::size_t kErrorTextSize = 192;

class HwLayer {
 public:
  HwLayer() = default;
  HwLayer(const HwLayer&) = delete;
  HwLayer& operator=(const HwLayer&) = delete;
  ~HwLayer();  // the connection is left as it is, like the original object at unload

  // Opens a new session to host:port. Any earlier socket of this session is closed first.
  // host must be dotted IPv4 text; no name is looked up. The connect ends by the
  // session's time-out.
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

  bool is_open() const { return socket_ >= 0; }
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
  // Replaces the socket by a function that answers each frame in the process (the fuzz
  // targets use it): it gets the frame and room for the `want` bytes of a whole reply and
  // returns how many it wrote; fewer than `want` is a reply that stayed short. With a
  // responder, OpenSession opens no socket. nullptr restores the socket.
  using Responder = std::size_t (*)(void* context, const uint8_t* frame, uint8_t* reply,
                                    std::size_t want);
  void set_responder(Responder responder, void* context) {
    responder_ = responder;
    responder_context_ = context;
  }

 private:
  enum class Trace : uint8_t { FromEnvironment, Off, Own, Borrowed };

  // One exchange: discard stale bytes, send the frame, receive a whole reply of
  // `reply_len` bytes into `dst` (untouched unless the reply is whole).
  bool exchange(uint8_t* dst, std::size_t reply_len) {
    const bool ok = exchange_once(dst, reply_len);
    if (!ok) ++failures_;
    return ok;
  }
  bool exchange_once(uint8_t* dst, std::size_t reply_len);
  bool exchange_into_response(std::size_t reply_len) { return exchange(ResponseBuffer, reply_len); }
  bool discard_stale();  // false when the instrument has closed the connection
  bool receive_from_responder(std::size_t reply_len, const char* subject);
  void fail_connection(const char* subject, const char* what, int err);
  void timed_out(const char* subject, std::size_t got, std::size_t want);
  void set_block_frame(uint8_t sub, uint8_t b2, uint8_t b3, uint8_t b4);
  void trace_line(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void close_own_trace();
  void resolve_trace();

  uint8_t CommandFrame[kFrameSize] = {};
  uint8_t ResponseBuffer[kReplySize] = {};
  int socket_ = -1;
  int LastTransferResult = 0;

  uint32_t failures_ = 0;
  uint8_t Incoming[kReplySize];  // a reply being received, until it is whole
  int timeout_ms_ = 0;           // 0: the default
  bool call_timed_out_ = false;
  bool owed_ = false;            // a reply that timed out may still arrive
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
