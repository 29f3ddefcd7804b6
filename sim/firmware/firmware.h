// The simulated instrument's firmware: register file, board memory, chip registers behind
// the 512/513 window, and the peripherals that later give registers their behaviour.
//
// The model knows the wire only through Request/Reply (see frame.h); it shares no code
// with the library. All access goes through the server, which serialises it with mutex().
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "sim/wire/frame.h"

namespace bertsim {

inline constexpr int kTargets = 16;
inline constexpr int kRegisters = 2048;
inline constexpr std::size_t kBoardMemorySize = 256 * 1024;

class Firmware;

// A piece of the instrument's behaviour. Register writes are always stored in the
// register file first and then offered to every peripheral; a read is answered by the
// first peripheral that claims it, else by the register file.
class Peripheral {
 public:
  virtual ~Peripheral() = default;
  virtual void on_write(Firmware&, int /*target*/, int /*address*/, uint16_t /*value*/) {}
  virtual std::optional<uint16_t> on_read(Firmware&, int /*target*/, int /*address*/) {
    return std::nullopt;
  }
  // Extended (0xF1) frames: return the reply to claim the frame.
  virtual std::optional<std::vector<uint8_t>> on_extended(Firmware&, const Request&) {
    return std::nullopt;
  }
  // Simulated time moves on by `seconds`.
  virtual void advance(Firmware&, double /*seconds*/) {}
};

// What a board reports about itself: identity, revision registers, fitted sub-boards.
struct BoardProfile {
  uint16_t board_type = 5163;             // register 20
  uint16_t firmware_revision_x10 = 73;    // register 9
  uint32_t serial = 0x00012345;           // registers 21 (low) and 22 (high)
  std::array<uint16_t, 3> extended_serial{0x0001, 0x0002, 0x000A};  // registers 23-25
  uint16_t temperature = 42;              // register 16 of every target
  double line_rate = 10.3125;             // stored line rate (status item 1) of every channel
  // Further registers of target 0 (hardware revision registers 14, 30-34, 38, 57, ...).
  std::map<int, uint16_t> board_registers;
  // Targets with a sub-board fitted: it answers 5583 to the probe through 512/513.
  std::set<int> sub_boards;
};

// A typical profile of each board type (unknown codes get the plain defaults).
BoardProfile profile_for(uint16_t board_type);

class Firmware {
 public:
  explicit Firmware(const BoardProfile& profile = {});

  // The register file as the instrument holds it (no peripheral behaviour).
  uint16_t reg(int target, int address) const;
  void set_reg(int target, int address, uint16_t value);

  // Register access as a frame performs it (with peripheral behaviour).
  void write_register(int target, int address, uint16_t value);
  uint16_t read_register(int target, int address);
  // Reply to an extended frame; an empty reply means the firmware gives none.
  std::vector<uint8_t> extended(const Request& req);

  uint8_t memory(uint32_t address) const;
  void set_memory(uint32_t address, uint8_t value);
  void set_memory_double(uint32_t address, double value);
  double memory_double(uint32_t address) const;
  bool save_memory(const std::string& path) const;
  bool load_memory(const std::string& path);

  uint16_t chip_register(int target, uint16_t address) const;
  void set_chip_register(int target, uint16_t address, uint16_t value);

  void apply_profile(const BoardProfile& profile);
  const BoardProfile& profile() const { return profile_; }

  void add_peripheral(std::shared_ptr<Peripheral> p);
  template <class P>
  P* find() {
    for (auto& p : peripherals_)
      if (auto* q = dynamic_cast<P*>(p.get())) return q;
    return nullptr;
  }
  template <class P>
  const P* find() const {
    for (const auto& p : peripherals_)
      if (const auto* q = dynamic_cast<const P*>(p.get())) return q;
    return nullptr;
  }
  void advance(double seconds);

  std::mutex& mutex() { return mu_; }

 private:
  BoardProfile profile_;
  std::vector<uint16_t> regs_;      // kTargets * kRegisters
  std::vector<uint8_t> memory_;     // kBoardMemorySize
  std::vector<uint16_t> chip_;      // kTargets * 65536
  std::array<uint16_t, kTargets> chip_address_{};
  std::vector<std::shared_ptr<Peripheral>> peripherals_;
  std::mutex mu_;
};

}  // namespace bertsim
