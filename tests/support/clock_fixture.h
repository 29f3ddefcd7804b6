// Fixture for the line-rate and clock tests: a device object connected to a simulated
// board, a clock directory of its own (filled with the simulator's profile images), and
// views of the register traffic: the writes in order as "register@target=value", with the
// board-memory window (status items) and the clock-chip pairs left out and counted apart.
#pragma once

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <mutex>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/firmware/clock_model.h"
#include "support/device_fixture.h"

namespace bktest {

// One operation on one board: what it returns and the register sequence it sends, the
// chip pairs per target and the clock-output status item where the table cares.
struct SequenceCase {
  const char* name;
  uint16_t board;
  std::map<int, uint16_t> regs;  // target-0 registers over the board's profile
  std::function<int(bertkit::DODodi_VAZ&)> call;
  int result;
  std::vector<std::string> sequence;
  std::map<int, std::size_t> pairs = {};         // chip pairs per target (none where absent)
  std::optional<double> clock_item = std::nullopt;  // status item 2 of channel 0
};

class ClockTest : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    dir_ = std::filesystem::temp_directory_path() /
           ("bertkit_clock_" + std::to_string(::getpid()) + "_" + std::to_string(++serial_));
    std::filesystem::remove_all(dir_);
    ASSERT_FALSE(bertsim::write_profiles(dir_.string()).empty());
  }
  void TearDown() override {
    DeviceTest::TearDown();
    std::filesystem::remove_all(dir_);
  }

  // A fresh device connected to a fresh board of `code`, its clock directory ours. The
  // board holds no stored DFE settings (status items 40 and 41 read as not-a-number, as
  // erased memory does), so a line rate restores none; tests that want one store it.
  void board(uint16_t code, const std::map<int, uint16_t>& regs = {}) {
    connect_board(code, regs);
    dev->ClockDirectory = clock_dir();
    std::lock_guard<std::mutex> lock(fw().mutex());
    for (uint32_t base : {0x2000u, 0x4000u})
      for (uint32_t ch = 0; ch < 16; ++ch)
        for (uint32_t item : {40u, 41u})
          fw().set_memory_double(base + 768 * ch + 8 * item, std::nan(""));
  }
  std::string clock_dir() const { return dir_.string() + "/"; }
  std::string profile_path(const std::string& name) const { return (dir_ / name).string(); }
  void write_file(const std::string& name, const std::string& text) const {
    std::ofstream(dir_ / name, std::ios::binary | std::ios::trunc) << text;
  }

  // "address@target=value" for each register write, "rADDRESS@target" for each read; the
  // board-memory window (10/11 of target 0) and the chip pairs (262/263) are left out.
  std::vector<std::string> sequence() const {
    std::vector<std::string> out;
    for (const auto& r : frames()) {
      const auto& q = r.request;
      const bool write = q.kind == bertsim::FrameKind::RegisterWrite;
      if (!write && q.kind != bertsim::FrameKind::RegisterRead) continue;
      if ((q.address == 10 || q.address == 11) && (q.target == 0 || q.target == 1)) continue;
      if (q.address == 262 || q.address == 263) continue;
      out.push_back(write ? std::to_string(q.address) + "@" + std::to_string(q.target) + "=" + std::to_string(q.value)
                          : "r" + std::to_string(q.address) + "@" + std::to_string(q.target));
    }
    return out;
  }
  // The chip pairs (address, value) written through 262/263 of `target`, in order.
  std::vector<std::pair<uint16_t, uint16_t>> chip_pairs(int target) const {
    std::vector<std::pair<uint16_t, uint16_t>> out;
    uint16_t address = 0;
    for (const auto& r : frames()) {
      const auto& q = r.request;
      if (q.kind != bertsim::FrameKind::RegisterWrite || q.target != target) continue;
      if (q.address == 262) address = q.value;
      if (q.address == 263) out.emplace_back(address, q.value);
    }
    return out;
  }
  // Status item `item` of `channel` as the board memory holds it (base 0x2000 or 0x4000).
  double item(int channel, int item_number, uint32_t base = 0x2000) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return fw().memory_double(base + 768u * static_cast<uint32_t>(channel) + 8u * static_cast<uint32_t>(item_number));
  }
  bertsim::ClockModel& clock() { return *fw().find<bertsim::ClockModel>(); }

  std::filesystem::path dir_;
  static inline int serial_ = 0;
};

// The lines of `a` that follow the first line equal to `from` (all of `a` when empty).
inline std::vector<std::string> after(const std::vector<std::string>& a, const std::string& from) {
  for (std::size_t i = 0; i < a.size(); ++i)
    if (a[i] == from) return {a.begin() + static_cast<long>(i) + 1, a.end()};
  return {};
}

}  // namespace bktest
