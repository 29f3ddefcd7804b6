// HwLayer: the TCP session of one device object and its frame buffers.
//
// Every request is one 128-byte frame put out by a single send; every reply is taken by a
// single receive of at most 1024 bytes. Bytes of the frame that a frame kind does not set
// keep what earlier frames wrote there, and reply bytes that a receive did not deliver
// keep the previous reply's contents: a failed register read reports the previous reply's
// bytes 1-2.
#pragma once

#include <cstddef>
#include <cstdint>

namespace bertkit {

inline constexpr int kInstrumentPort = 6653;
inline constexpr std::size_t kFrameSize = 128;
inline constexpr std::size_t kReplySize = 1024;
inline constexpr std::size_t kModuleWriteMax = kFrameSize - 9;  // data bytes that fit a frame

class HwLayer {
 public:
  HwLayer() = default;
  HwLayer(const HwLayer&) = delete;
  HwLayer& operator=(const HwLayer&) = delete;
  ~HwLayer();  // the connection is left as it is, like the original object at unload

  // Opens a new session to host:port. Any earlier socket of this session is closed first.
  // host must be dotted IPv4 text; no name is looked up.
  bool OpenSession(const char* host, int port);
  bool CloseSession();

  // One 16-bit access of register `address` (11 bits) of `target` (4 bits).
  bool RegisterTransaction(uint16_t write, uint16_t target, uint16_t address, uint16_t* value);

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
  int last_transfer_result() const { return LastTransferResult; }
  const uint8_t* command_frame() const { return CommandFrame; }
  const uint8_t* response_buffer() const { return ResponseBuffer; }

 private:
  bool send_frame();                         // true when all 128 bytes went out
  long receive_into(uint8_t* dst, std::size_t cap);  // >0 bytes; <=0 failure (0 = peer closed)
  bool exchange_into_response();             // send, then receive into ResponseBuffer

  uint8_t CommandFrame[kFrameSize] = {};
  uint8_t ResponseBuffer[kReplySize] = {};
  int socket_ = -1;
  int LastTransferResult = 0;
};

}  // namespace bertkit
