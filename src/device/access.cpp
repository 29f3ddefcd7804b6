// Register, chip-window and board-memory primitives every operation is built on.
#include <cstring>

#include "device/device.h"
#include "device/registers.h"
#include "link/timing.h"

namespace bertkit {
namespace {

using namespace reg::window;
using namespace reg::probe;


// Board-memory address of status item `item` of `channel`.
uint16_t status_item_address(const DODodi_VAZ& d, int channel, int item) {
  // Each channel has a block of 768 bytes and each item 8 bytes in it, the size of one double.
  // Channel 2, item 3 in the lower bank is 0x2000 + 1536 + 24 = 0x2618.
  const BoardTypeRow& row = d.board();
  uint16_t base = 0x2000;
  if (row.upper_status_bank) {
    base = 0x4000;
  } else if (row.eight_channel_upper_bank && channel >= 4 && d.ChannelCount == 8 &&
             (row.eight_channels != EightChannels::kEvbRevision2 ||
              d.Revisions.EvbRevision == 2)) {
    // The channel is not renumbered in the upper bank: channel 4 lies at 0x4000 + 3072 = 0x4C00,
    // not at 0x4000.
    base = 0x4000;
  }
  // Addresses are 16-bit: a channel far out of range wraps, it never reaches host memory.
  return static_cast<uint16_t>(base + 768u * static_cast<unsigned>(channel) +
                               8u * static_cast<unsigned>(item));
}

}  // namespace

// The single path to the hardware for the register helpers here. One pointer serves both
// directions: the word to send when write is 1, the place for the answer when it is 0.
int DODodi_VAZ::AccessBoardRegister(uint8_t write, uint16_t target, uint16_t address,
                                    uint16_t* value) {
  return Hw.RegisterTransaction(write, target, address, value) ? 1 : 0;
}

bool DODodi_VAZ::WriteReg(uint16_t target, uint16_t address, uint16_t value) {
  return AccessBoardRegister(1, target, address, &value) != 0;
}

bool DODodi_VAZ::ReadReg(uint16_t target, uint16_t address, uint16_t* value) {
  return AccessBoardRegister(0, target, address, value) != 0;
}

namespace {
// Unit 8 of the chip window is a chip some targets further on, by board type.
uint16_t unit8_target(const DODodi_VAZ& d, uint16_t target, uint16_t unit) {
  // Other units stay on the given target. With an offset of 2, unit 8 of target 3 is reached at
  // target 5.
  if (unit != 8) return target;
  return static_cast<uint16_t>(target + d.board().unit8_target_offset);
}
}  // namespace

// Two steps: the register number goes to the address register, then the word to the data register.
// Another window access to the same target between them would redirect the data. The return value
// reflects the data write.
int DODodi_VAZ::IndirectRegisterWrite(uint16_t target, uint16_t unit, uint16_t reg,
                                      uint16_t data) {
  const uint16_t t = unit8_target(*this, target, unit);
  WriteReg(t, kChipAddress, reg);
  return WriteReg(t, kChipData, data) ? 1 : 0;
}

uint16_t DODodi_VAZ::IndirectRegisterRead(uint16_t target, uint16_t unit, uint16_t reg) {
  const uint16_t t = unit8_target(*this, target, unit);
  WriteReg(t, kChipAddress, reg);
  // Starts at 0 so that a read which stores nothing yields 0 and not an undefined value. The
  // caller gets no separate sign of failure.
  uint16_t value = 0;
  ReadReg(t, kChipData, &value);
  return value;
}

// Fetches one status item as eight bytes, lowest address first, at no less than 10 ms each. The
// loop goes on after a failed access, and out is filled in either case, so its content counts only
// when the result is true.
bool DODodi_VAZ::MonitorRead(int channel, uint8_t item, uint8_t out[8]) {
  uint16_t address = status_item_address(*this, channel, item);
  bool ok = true;
  uint8_t bytes[8] = {};
  for (int k = 0; k < 8; ++k) {
    // The address is sent anew for each byte; the code does the stepping itself and does not count
    // on the window to advance.
    ok &= WriteReg(0, kWindowAddress, address);
    uint16_t w = 0;
    ok &= ReadReg(0, kWindowData, &w);
    bytes[k] = static_cast<uint8_t>(w & 0xFF);
    pause_ms(10);
    address = static_cast<uint16_t>(address + 1);
  }
  std::memcpy(out, bytes, 8);
  return ok;
}

int DODodi_VAZ::StatusItemWrite(int channel, int item, double value) {
  uint16_t address = status_item_address(*this, channel, item);
  uint8_t bytes[8];
  // The double is sent as its raw bytes in host order, the layout MonitorRead hands back, so a
  // value survives a write and a read on the same host.
  std::memcpy(bytes, &value, 8);
  bool ok = true;
  for (int k = 0; k < 8; ++k) {
    ok &= WriteReg(0, kWindowAddress, address);
    ok &= WriteReg(0, kWindowData, bytes[k]);
    pause_ms(10);
    address = static_cast<uint16_t>(address + 1);
  }
  return ok ? 1 : 0;
}

int DODodi_VAZ::BoardMemoryWrite(uint32_t address, const uint8_t* bytes, int count) {
  // The target is chosen once, from the start address: 0x10010 is target 1, window 0x0010. A run
  // must not cross 0xFFFF, as the window wraps to 0 within the same target. A count of 0 writes
  // nothing and returns 1.
  const uint16_t target = address > 0xFFFF ? 1 : 0;
  uint16_t window = static_cast<uint16_t>(address & 0xFFFF);
  bool ok = true;
  for (int k = 0; k < count; ++k) {
    ok &= WriteReg(target, kWindowAddress, window);
    ok &= WriteReg(target, kWindowData, bytes[k]);
    window = static_cast<uint16_t>(window + 1);
  }
  return ok ? 1 : 0;
}

// Writes 0 to the chip address and data registers, waits 50 ms and compares the word read back
// with kSubBoardId. The probe therefore changes the target; when the id does not match,
// kProbeReset is written before returning.
bool DODodi_VAZ::DetectSubBoard(uint16_t target) {
  WriteReg(target, kChipAddress, 0);
  WriteReg(target, kChipData, 0);
  pause_ms(50);
  uint16_t id = 0;
  ReadReg(target, kChipData, &id);
  if (id == kSubBoardId) return true;
  WriteReg(target, kProbeReset, 0);
  return false;
}

// Read, change, write back, so bits outside the mask keep the value read: 0x0F with bits 0x03
// cleared becomes 0x0C. The |= does not short-circuit, so all four accesses are made, and the
// result is true if at least one succeeded.
bool DODodi_VAZ::ModifyChipRegister(uint16_t target, uint16_t reg, uint16_t bits, bool set) {
  uint16_t v = 0;
  bool any = WriteReg(target, kChipAddress, reg);
  any |= ReadReg(target, kChipData, &v);
  v = set ? static_cast<uint16_t>(v | bits) : static_cast<uint16_t>(v & ~bits);
  any |= WriteReg(target, kChipAddress, reg);
  any |= WriteReg(target, kChipData, v);
  return any;
}

void DODodi_VAZ::SetTargetRegister552(uint16_t target) { WriteReg(target, kTarget552, 1); }

void DODodi_VAZ::ClearTargetRegister552(uint16_t target) { WriteReg(target, kTarget552, 0); }

// Writes 1 and holds the caller for 100 ms; no 0 is written afterwards.
void DODodi_VAZ::StrobeTargetRegister556(uint16_t target) {
  WriteReg(target, kStrobe556, 1);
  pause_ms(100);
}

}  // namespace bertkit
