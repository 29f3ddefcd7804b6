// Calibration persistence: the load at connect, the saves at the board-memory addresses,
// the read back and the identity defaults, across board families.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <mutex>
#include <vector>

#include "sim/physics/board_physics.h"
#include "support/device_fixture.h"

using namespace bktest;

namespace {

class CalibrationStoreTest : public DeviceTest {
 protected:
  double memory_double(uint32_t address) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return fw().memory_double(address);
  }
  void set_memory_double(uint32_t address, double v) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().set_memory_double(address, v);
  }
};

// Connect fills the defaults and then takes each channel's stored output entries.
TEST_F(CalibrationStoreTest, ConnectLoadsTheBoardsOutputCalibration) {
  const struct { uint16_t code; int channels; uint32_t base; } cases[] = {
      {5163, 4, 768}, {5891, 16, 20480}, {5388, 8, 768}};
  for (const auto& c : cases) {
    connect_board(c.code);
    for (int ch = 0; ch < c.channels; ++ch) {
      const uint32_t block = c.base + 1792u * static_cast<uint32_t>(ch);
      EXPECT_EQ(dev->Calibration.OutputPolyLow[ch].c1, memory_double(block + 40 + 24)) << c.code;
      EXPECT_EQ(dev->Calibration.OutputPolyHigh[ch].c0, memory_double(block + 80 + 32)) << c.code;
    }
    // The defaults of the tables the board does not store are in place.
    EXPECT_EQ(dev->Calibration.EyeScale[0], 1.0);
    EXPECT_EQ(dev->Calibration.EqlMvToStep[0][0].k0, 0.0445022255);
  }
}

TEST_F(CalibrationStoreTest, OutputDriverBoardsLoadBothLayouts) {
  for (const uint16_t reg14 : {0, 3}) {
    connect_board(5208, {{14, reg14}});
    const bool cubic = reg14 == 3;
    const uint32_t s = 20520 + 1280 * 2;
    for (int k : {0, 14, 15, 29, 30, 39})
      EXPECT_EQ(dev->Calibration.DriverOutputPoly[2][k], memory_double(s + 8 * k)) << reg14 << " " << k;
    if (cubic) {
      EXPECT_EQ(dev->Calibration.DriverOutputPoly[2][47], memory_double(s + 8 * 47));
    } else {
      EXPECT_EQ(dev->Calibration.DriverOutputPoly[2][40], 0.0);
    }
  }
}

// Boards 5519 (eight channels) and 5661 keep the blocks of channels 4 and up at 20480.
TEST_F(CalibrationStoreTest, CubicBoardsLoadTheirRowsFromBothBases) {
  for (const auto& [code, regs] : {std::pair<uint16_t, std::map<int, uint16_t>>{5519, {{34, 1}}},
                                   {5661, {}}}) {
    {
      auto p = bertsim::profile_for(code);
      for (const auto& [a, v] : regs) p.board_registers[a] = v;
      use_profile(p);
    }
    // Distinct values where the load must look: channel 1 low, channel 5 high.
    set_memory_double(768 + 1792 * 1 + 48 + 8 * 3, 11.0);
    set_memory_double(20480 + 1792 * 5 + 96 + 8 * 9, 55.0);
    dev = std::make_unique<bertkit::DODodi_VAZ>();
    connect_device();
    EXPECT_EQ(dev->Calibration.OutputCubic5519Low[1][3], 11.0) << code;
    EXPECT_EQ(dev->Calibration.OutputCubic5519High[5][9], 55.0) << code;
  }
}

TEST_F(CalibrationStoreTest, FailedBlockReadKeepsTheDefaults) {
  use_board(5163);
  server().inject({bertsim::Fault::Kind::NoReply}, [](const bertsim::Request& r) {
    return r.kind == bertsim::FrameKind::MemoryBlock && r.address == 768 + 1792 + 40;
  });
  dev = std::make_unique<bertkit::DODodi_VAZ>();
  connect_device();
  bertkit::CalibrationRecord defaults{};
  defaults.FillCalibrationDefaults();
  EXPECT_EQ(dev->Calibration.OutputPolyLow[1].c1, defaults.OutputPolyLow[1].c1);
  EXPECT_NE(dev->Calibration.OutputPolyLow[0].c1, defaults.OutputPolyLow[0].c1);
}

}  // namespace

namespace {

// The 527w amplitude converts channel 1's level with its board's output calibration: the
// cubic rows on board type 5519, the output entries on every other board (5661, which
// stores cubic rows too, included).
TEST_F(CalibrationStoreTest, HighVoltageAmplitudeTakesItsBoardsOutputTable) {
  const struct { uint16_t code; uint16_t want; } cases[] = {{5519, 678}, {5661, 345}, {5163, 345}};
  for (const auto& c : cases) {
    connect_board(c.code);
    dev->ChannelLineRate[1] = 10.3125;  // below 18.6 Gb/s: the low-rate tables
    dev->Calibration.OutputPolyLow[1] = {0, 0, 0, 0, 345};
    dev->Calibration.OutputCubic5519Low[1] = {0, 0, 0, 678};
    EXPECT_EQ(dev->QV527wHVAmpltiude(100, 1, 2), 1) << c.code;
    std::lock_guard<std::mutex> lock(fw().mutex());
    EXPECT_EQ(fw().reg(0, 56), c.want) << c.code;
  }
}

}  // namespace
