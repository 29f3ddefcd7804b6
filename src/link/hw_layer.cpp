#include "link/hw_layer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "link/timing.h"

namespace bertkit {

HwLayer::~HwLayer() = default;

bool HwLayer::OpenSession(const char* host, int port) {
  // A re-connect replaces the previous connection; the old descriptor must not leak.
  if (socket_ >= 0) {
    ::close(socket_);
    socket_ = -1;
  }
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (fd < 0) {
    LastTransferResult = -1;
    return false;
  }
  auto fail = [&]() {
    ::close(fd);
    LastTransferResult = -1;
    return false;
  };

  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_ANY);
  local.sin_port = 0;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) return fail();

  const int ms = io_timeout_ms();
  timeval tv{};
  tv.tv_sec = ms / 1000;
  tv.tv_usec = (ms % 1000) * 1000;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

  sockaddr_in peer{};
  peer.sin_family = AF_INET;
  peer.sin_port = htons(static_cast<uint16_t>(port));
  if (host == nullptr || ::inet_pton(AF_INET, host, &peer.sin_addr) != 1) return fail();
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&peer), sizeof peer);
  } while (rc != 0 && errno == EINTR);
  LastTransferResult = rc;
  if (rc != 0) return fail();
  socket_ = fd;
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
  return LastTransferResult == 0;
}

bool HwLayer::send_frame() {
  if (socket_ < 0) {
    LastTransferResult = -1;
    return false;
  }
  ssize_t n;
  do {
    n = ::send(socket_, CommandFrame, kFrameSize, MSG_NOSIGNAL);
  } while (n < 0 && errno == EINTR);
  LastTransferResult = static_cast<int>(n);
  return n == static_cast<ssize_t>(kFrameSize);
}

long HwLayer::receive_into(uint8_t* dst, std::size_t cap) {
  ssize_t n;
  do {
    n = ::recv(socket_, dst, cap, 0);
  } while (n < 0 && errno == EINTR);
  LastTransferResult = static_cast<int>(n);
  return static_cast<long>(n);
}

bool HwLayer::exchange_into_response() {
  if (!send_frame()) return false;
  return receive_into(ResponseBuffer, kReplySize) > 0;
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
    if (!send_frame()) return false;
    return receive_into(ResponseBuffer, kReplySize) > 0;
  }
  bool ok = exchange_into_response();
  LastTransferResult = ok ? 1 : 0;
  if (value != nullptr) *value = static_cast<uint16_t>(ResponseBuffer[1] | (ResponseBuffer[2] << 8));
  return ok;
}

bool HwLayer::ReadMemoryBlock(uint8_t selector, uint32_t address, uint8_t* area128) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x00;
  CommandFrame[2] = 0x01;
  CommandFrame[3] = 0x80;
  CommandFrame[4] = selector;
  for (int i = 0; i < 4; ++i) CommandFrame[5 + i] = static_cast<uint8_t>(address >> (8 * i));
  bool ok = exchange_into_response();
  LastTransferResult = ok ? 1 : 0;
  if (area128 != nullptr) std::memcpy(area128, ResponseBuffer, 128);
  return ok;
}

bool HwLayer::ReadScanBlock(uint8_t target, uint8_t* area1024) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x02;
  CommandFrame[2] = target;
  CommandFrame[3] = 0x7F;
  CommandFrame[4] = 0x7F;
  if (send_frame() && area1024 != nullptr) receive_into(area1024, kReplySize);
  return true;
}

bool HwLayer::ReadScanBlocks(uint8_t target, uint16_t n, uint8_t* area) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x02;
  CommandFrame[2] = target;
  CommandFrame[4] = 0x00;
  for (uint16_t k = 0; k < n; ++k) {
    CommandFrame[3] = static_cast<uint8_t>(k & 0xFF);
    if (send_frame() && area != nullptr) receive_into(area + kReplySize * k, kReplySize);
  }
  return true;
}

bool HwLayer::ReadScanBlockAt(uint8_t target, uint16_t k, uint8_t* area) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x02;
  CommandFrame[2] = target;
  CommandFrame[3] = static_cast<uint8_t>(k & 0xFF);
  CommandFrame[4] = 0x00;
  if (send_frame() && area != nullptr) receive_into(area + kReplySize * k, kReplySize);
  return true;
}

bool HwLayer::ReadVerticalScanBlock(uint8_t target, uint8_t column, uint8_t* area1024) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x04;
  CommandFrame[2] = target;
  CommandFrame[3] = column;
  CommandFrame[4] = 0x7F;
  if (send_frame() && area1024 != nullptr) receive_into(area1024, kReplySize);
  return true;
}

bool HwLayer::ReadSweepBlock(uint8_t target, uint8_t second, uint8_t third, uint8_t* area1024) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x03;
  CommandFrame[2] = target;
  CommandFrame[3] = second;
  CommandFrame[4] = third;
  if (send_frame() && area1024 != nullptr) receive_into(area1024, kReplySize);
  return true;
}

bool HwLayer::ModuleBlockRead(uint8_t p1, uint8_t n, uint8_t p2, uint8_t* area) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x06;
  CommandFrame[2] = 0x01;
  CommandFrame[3] = n;
  CommandFrame[4] = p1;
  CommandFrame[5] = p2;
  bool ok = exchange_into_response();
  if (area != nullptr && n > 0) std::memcpy(area, ResponseBuffer, n);
  return ok;
}

bool HwLayer::ModuleBlockWrite(uint8_t p1, uint8_t n, uint8_t p2, const uint8_t* data) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x06;
  CommandFrame[2] = 0x00;
  CommandFrame[3] = n;
  CommandFrame[4] = p1;
  CommandFrame[5] = p2;
  // Only the frame's 128 bytes are sent: at most 119 data bytes reach the instrument.
  std::size_t copy = std::min<std::size_t>(n, kModuleWriteMax);
  if (data != nullptr && copy > 0) std::memcpy(CommandFrame + 9, data, copy);
  return exchange_into_response();
}

bool HwLayer::SendQuickSettings(const uint8_t p1to10[10], uint16_t p11, const uint8_t p12to15[4]) {
  CommandFrame[0] = 0xF1;
  CommandFrame[1] = 0x07;
  CommandFrame[2] = 0x00;
  CommandFrame[3] = 0x00;
  for (int i = 0; i < 10; ++i) CommandFrame[4 + i] = p1to10[i];
  CommandFrame[14] = static_cast<uint8_t>(p11 & 0xFF);
  CommandFrame[15] = static_cast<uint8_t>(p11 >> 8);
  for (int i = 0; i < 4; ++i) CommandFrame[16 + i] = p12to15[i];
  return exchange_into_response();
}

}  // namespace bertkit
