/*
 * Decodes a raw request frame into a kind and its fields, and words it for the log. Byte 0
 * separates register frames from extended ones, and byte 1 picks the extended kind. The raw bytes
 * stay in the request, since describe() and the dialect read fields from them that decode() does
 * not extract.
 */
#include "sim/wire/frame.h"

#include <cstdio>
#include <cstring>

namespace bertsim {

Request Request::decode(const uint8_t* frame) {
  Request r;
  // The caller must supply a full kRequestSize bytes; no length is passed to check.
  std::memcpy(r.bytes.data(), frame, kRequestSize);
  const auto& b = r.bytes;
  if (b[0] == 0xF0) {
    // Both words are little-endian. Bytes 04 90 give 0x9004: bit 15 makes it a write, the low 11
    // bits are register 4, and bits 11-14 are target 2.
    const uint16_t word = static_cast<uint16_t>(b[4] | (b[5] << 8));
    r.kind = (word & 0x8000) ? FrameKind::RegisterWrite : FrameKind::RegisterRead;
    r.address = word & 0x7FF;
    r.target = (word >> 11) & 0xF;
    r.value = static_cast<uint16_t>(b[6] | (b[7] << 8));
    return r;
  }
  // Any other first byte leaves the kind Unknown and the fields zero.
  if (b[0] != 0xF1) return r;
  switch (b[1]) {
    case 0x00:
      r.kind = FrameKind::MemoryBlock;
      // The bytes are widened to unsigned first, because shifting an int with its high bit set by
      // 24 would reach the sign bit.
      r.address = static_cast<int>(static_cast<uint32_t>(b[5]) | (static_cast<uint32_t>(b[6]) << 8) |
                                   (static_cast<uint32_t>(b[7]) << 16) |
                                   (static_cast<uint32_t>(b[8]) << 24));
      break;
    case 0x02:
      // Any byte 4 other than 0x7F counts as the indexed form, not just 0x00.
      r.kind = b[4] == 0x7F ? FrameKind::ScanBlock : FrameKind::ScanBlocks;
      r.target = b[2];
      break;
    case 0x03:
      r.kind = FrameKind::SweepBlock;
      r.target = b[2];
      break;
    case 0x04:
      r.kind = FrameKind::VerticalScan;
      r.target = b[2];
      break;
    case 0x06:
      // Any byte 2 other than 1 counts as a write.
      r.kind = b[2] == 1 ? FrameKind::ModuleRead : FrameKind::ModuleWrite;
      break;
    case 0x07:
      r.kind = FrameKind::QuickSettings;
      break;
    default:
      break;
  }
  return r;
}

const char* kind_name(FrameKind k) {
  switch (k) {
    case FrameKind::RegisterRead: return "register read";
    case FrameKind::RegisterWrite: return "register write";
    case FrameKind::MemoryBlock: return "memory block";
    case FrameKind::ScanBlock: return "scan block";
    case FrameKind::ScanBlocks: return "scan blocks";
    case FrameKind::SweepBlock: return "sweep block";
    case FrameKind::VerticalScan: return "vertical scan block";
    case FrameKind::ModuleRead: return "module read";
    case FrameKind::ModuleWrite: return "module write";
    case FrameKind::QuickSettings: return "quick settings";
    case FrameKind::Unknown: return "unknown";
  }
  // Reached only by a value outside the enumerators; with no default case, compilers can warn
  // about a kind left out.
  return "unknown";
}

std::string Request::describe() const {
  char buf[160];
  const auto& b = bytes;
  switch (kind) {
    case FrameKind::RegisterWrite:
      std::snprintf(buf, sizeof buf, "wrote %u to register %d of target %d", value, address, target);
      break;
    case FrameKind::RegisterRead:
      std::snprintf(buf, sizeof buf, "read register %d of target %d", address, target);
      break;
    case FrameKind::MemoryBlock:
      // Addresses from 0x80000000 up are negative as int; the cast prints them as the frame gave
      // them.
      std::snprintf(buf, sizeof buf, "read 128 bytes of board memory at 0x%X", static_cast<unsigned>(address));
      break;
    case FrameKind::ScanBlock:
      std::snprintf(buf, sizeof buf, "read scan block of target %d", target);
      break;
    case FrameKind::ScanBlocks:
      std::snprintf(buf, sizeof buf, "read scan block %u of target %d", b[3], target);
      break;
    case FrameKind::SweepBlock:
      std::snprintf(buf, sizeof buf, "read sweep block of target %d (%u, %u)", target, b[3], b[4]);
      break;
    case FrameKind::VerticalScan:
      std::snprintf(buf, sizeof buf, "read vertical scan column %u of target %d", b[3], target);
      break;
    case FrameKind::ModuleRead:
      std::snprintf(buf, sizeof buf, "module read of %u bytes (%u, %u)", b[3], b[4], b[5]);
      break;
    case FrameKind::ModuleWrite:
      std::snprintf(buf, sizeof buf, "module write of %u bytes (%u, %u)", b[3], b[4], b[5]);
      break;
    case FrameKind::QuickSettings:
      std::snprintf(buf, sizeof buf, "quick settings");
      break;
    case FrameKind::Unknown:
      std::snprintf(buf, sizeof buf, "unknown frame %02X %02X", b[0], b[1]);
      break;
  }
  return buf;
}

}  // namespace bertsim
