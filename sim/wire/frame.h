// The instrument's wire format, as the firmware decodes it: a 128-byte request frame.
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace bertsim {

inline constexpr std::size_t kRequestSize = 128;
inline constexpr std::size_t kMaxReply = 1024;

enum class FrameKind {
  RegisterRead,
  RegisterWrite,
  MemoryBlock,      // F1 00
  ScanBlock,        // F1 02 with byte 4 = 0x7F (single block)
  ScanBlocks,       // F1 02 with byte 4 = 0x00 (block index in byte 3)
  SweepBlock,       // F1 03
  VerticalScan,     // F1 04
  ModuleRead,       // F1 06, byte 2 = 1
  ModuleWrite,      // F1 06, byte 2 = 0
  QuickSettings,    // F1 07
  Unknown,
};

struct Request {
  std::array<uint8_t, kRequestSize> bytes{};
  FrameKind kind = FrameKind::Unknown;
  int target = 0;     // register frames: bits 11-14; block frames: byte 2
  int address = 0;    // register frames: 11-bit address; memory block: 32-bit address
  uint16_t value = 0; // register writes: the value written

  static Request decode(const uint8_t* frame);
  std::string describe() const;
};

const char* kind_name(FrameKind k);

}  // namespace bertsim
