/*
 * Keeps the instrument's registers, board memory and chip registers as flat arrays and carries out
 * the register and extended accesses that frames ask for. A write lands in the arrays first,
 * together with the effect of the two address/data windows, and is then offered to every
 * peripheral in the order they were added. Reads and extended frames run the other way: the first
 * peripheral with an answer wins, and the arrays or a default reply serve the rest. The plain
 * accessors skip the peripherals, which is how peripherals read state from inside their own
 * callbacks. Nothing here takes the mutex, so callers must hold it.
 */
#include "sim/firmware/firmware.h"

#include "sim/board_profiles.h"

#include <cstring>
#include <fstream>

namespace bertsim {
namespace {
constexpr int kWindowAddress = 10;
constexpr int kWindowData = 11;
constexpr int kChipAddress = 512;
constexpr int kChipData = 513;

// Masking wraps out-of-range numbers instead of running past the array: target 17 lands on target
// 1, and address 2058 on register 10.
std::size_t reg_index(int target, int address) {
  return static_cast<std::size_t>(target & 0xF) * kRegisters + static_cast<std::size_t>(address & 0x7FF);
}
}  // namespace

BoardProfile profile_for(uint16_t board_type) {
  BoardProfile p;
  p.board_type = board_type;
  const BoardRow& row = board_row(board_type);
  for (const auto& [address, value] : row.registers) p.board_registers[address] = value;
  if (row.sub_boards) p.sub_boards = {0, 1, 2, 3};
  return p;
}

Firmware::Firmware(const BoardProfile& profile)
    : regs_(static_cast<std::size_t>(kTargets) * kRegisters, 0),
      memory_(kBoardMemorySize, 0),
      chip_(static_cast<std::size_t>(kTargets) * 65536, 0) {
  apply_profile(profile);
}

// Goes through set_reg, so no peripheral hears of these values, and registers not named here keep
// what they held. Order decides conflicts: a board_registers entry overrides the identity
// registers set before it, while the temperature is written after it and wins on register 16.
void Firmware::apply_profile(const BoardProfile& p) {
  profile_ = p;
  set_reg(0, 9, p.firmware_revision_x10);
  set_reg(0, 20, p.board_type);
  set_reg(0, 21, static_cast<uint16_t>(p.serial & 0xFFFF));
  set_reg(0, 22, static_cast<uint16_t>(p.serial >> 16));
  for (int i = 0; i < 3; ++i) set_reg(0, 23 + i, p.extended_serial[static_cast<std::size_t>(i)]);
  for (const auto& [address, value] : p.board_registers) set_reg(0, address, value);
  for (int t = 0; t < kTargets; ++t) set_reg(t, 16, p.temperature);
  // The stored line rate of every channel, in both status-item areas of the board memory.
  for (uint32_t ch = 0; ch < 24; ++ch) set_memory_double(0x2000 + 768 * ch + 8, p.line_rate);
  // The first area (24 blocks of 768 bytes from 0x2000) runs past 0x4000, yet the slots never
  // collide: 0x4000 falls 512 bytes into the block of channel 10, so the two series stay 512 bytes
  // out of step.
  for (uint32_t ch = 0; ch < 8; ++ch) set_memory_double(0x4000 + 768 * ch + 8, p.line_rate);
}

uint16_t Firmware::reg(int target, int address) const { return regs_[reg_index(target, address)]; }

void Firmware::set_reg(int target, int address, uint16_t value) {
  regs_[reg_index(target, address)] = value;
}

void Firmware::write_register(int target, int address, uint16_t value) {
  set_reg(target, address, value);
  if ((target == 0 || target == 1) && address == kWindowData) {
    // Target 1 reaches the second 64 KiB: with 0x2008 in its register 10, the byte goes to
    // 0x12008. The address does not advance by itself, so each new byte needs its own address
    // write first.
    const uint32_t base = target == 1 ? 0x10000u : 0u;
    set_memory(base + reg(target, kWindowAddress), static_cast<uint8_t>(value & 0xFF));
  } else if (address == kChipAddress) {
    chip_address_[static_cast<std::size_t>(target & 0xF)] = value;
  } else if (address == kChipData) {
    set_chip_register(target, chip_address_[static_cast<std::size_t>(target & 0xF)], value);
  }
  // Comes last so that a peripheral reading registers, memory or chip registers in on_write
  // already finds the new value there.
  for (auto& p : peripherals_) p->on_write(*this, target, address, value);
}

// The sub-board identity outranks the stored chip register: a write to chip address 0 of a fitted
// target is kept, but reads back as 5583 unless a peripheral claims the read.
uint16_t Firmware::read_register(int target, int address) {
  for (auto& p : peripherals_)
    if (auto v = p->on_read(*this, target, address)) return *v;
  // A fitted sub-board identifies itself at chip address 0 of its target.
  if (address == kChipData && profile_.sub_boards.count(target & 0xF) != 0 &&
      chip_address_[static_cast<std::size_t>(target & 0xF)] == 0)
    return 5583;
  // Register 11 itself holds only the last value written, so the read must fetch the byte now
  // addressed by register 10.
  if ((target == 0 || target == 1) && address == kWindowData) {
    const uint32_t base = target == 1 ? 0x10000u : 0u;
    return memory(base + reg(target, kWindowAddress));
  }
  if (address == kChipData)
    return chip_register(target, chip_address_[static_cast<std::size_t>(target & 0xF)]);
  return reg(target, address);
}

std::vector<uint8_t> Firmware::extended(const Request& req) {
  for (auto& p : peripherals_)
    if (auto reply = p->on_extended(*this, req)) return *reply;
  switch (req.kind) {
    case FrameKind::MemoryBlock: {
      std::vector<uint8_t> out(128);
      // A block that runs past the end of the memory is padded with 0xFF by memory().
      for (uint32_t i = 0; i < 128; ++i) out[i] = memory(static_cast<uint32_t>(req.address) + i);
      return out;
    }
    case FrameKind::ScanBlock:
    case FrameKind::ScanBlocks:
    case FrameKind::SweepBlock:
    case FrameKind::VerticalScan:
      return std::vector<uint8_t>(kMaxReply, 0);
    case FrameKind::ModuleRead:
      // No module model claimed the frame: an empty cage reads as all ones.
      return std::vector<uint8_t>(std::max<std::size_t>(req.bytes[3], 8), 0xFF);
    case FrameKind::ModuleWrite:
    case FrameKind::QuickSettings:
      return std::vector<uint8_t>(8, 0);
    default:
      return std::vector<uint8_t>(8, 0);
  }
}

uint8_t Firmware::memory(uint32_t address) const {
  return address < memory_.size() ? memory_[address] : 0xFF;
}

// Writes past the end are dropped without a sign, the counterpart of the 0xFF that memory()
// returns there.
void Firmware::set_memory(uint32_t address, uint8_t value) {
  if (address < memory_.size()) memory_[address] = value;
}

// Stores the double in the host's byte order, byte by byte, so the address needs no alignment;
// memory_double() reverses it.
void Firmware::set_memory_double(uint32_t address, double value) {
  uint8_t b[8];
  std::memcpy(b, &value, 8);
  for (uint32_t i = 0; i < 8; ++i) set_memory(address + i, b[i]);
}

double Firmware::memory_double(uint32_t address) const {
  uint8_t b[8];
  for (uint32_t i = 0; i < 8; ++i) b[i] = memory(address + i);
  double v;
  std::memcpy(&v, b, 8);
  return v;
}

bool Firmware::save_memory(const std::string& path) const {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  if (!f) return false;
  f.write(reinterpret_cast<const char*>(memory_.data()), static_cast<std::streamsize>(memory_.size()));
  return static_cast<bool>(f);
}

// Reads into a fresh full-size buffer, so a failed open leaves the current memory alone and the
// size never changes. A shorter file leaves zeros in the tail; bytes beyond the memory size are
// ignored.
bool Firmware::load_memory(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  if (!f) return false;
  std::vector<uint8_t> data(kBoardMemorySize, 0);
  f.read(reinterpret_cast<char*>(data.data()), static_cast<std::streamsize>(data.size()));
  memory_ = std::move(data);
  return true;
}

uint16_t Firmware::chip_register(int target, uint16_t address) const {
  return chip_[static_cast<std::size_t>(target & 0xF) * 65536 + address];
}

void Firmware::set_chip_register(int target, uint16_t address, uint16_t value) {
  chip_[static_cast<std::size_t>(target & 0xF) * 65536 + address] = value;
}

// The order of adding is the order of precedence for reads and extended frames.
void Firmware::add_peripheral(std::shared_ptr<Peripheral> p) { peripherals_.push_back(std::move(p)); }

void Firmware::advance(double seconds) {
  for (auto& p : peripherals_) p->advance(*this, seconds);
}

}  // namespace bertsim
