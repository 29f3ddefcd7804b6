// The device table, the connect lifecycle and the board-type table.
#include <dlfcn.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <map>
#include <memory>

#include "device/device.h"
#include "support/device_fixture.h"

using bertkit::DODodi_VAZ;
using bertsim::Fault;
using bertsim::FrameKind;
using bktest::DeviceTest;
using bktest::SimTest;


TEST_F(SimTest, IndexUsesItsLowEightBits) {
  use_board(5891);
  connect(0);
  // A caller that finds the export by name and passes the index as a 32-bit int, as FFI
  // callers do, reaches entry 0.
  void* sym = ::dlsym(RTLD_DEFAULT, "APIReadBoardID");
  ASSERT_NE(sym, nullptr);
  auto read_id = reinterpret_cast<int (*)(int)>(sym);
  EXPECT_EQ(read_id(256), 5891);
  EXPECT_EQ(read_id(512), 5891);
}

TEST_F(SimTest, IndexOutsideTheTableIsRefusedWithoutTraffic) {
  connect(0);
  clear_log();
  uint16_t v = 0;
  double d = 0;
  EXPECT_EQ(APIReadBoardID(32), 0);
  EXPECT_EQ(APIAccessBoardRegister(200, 0, 0, 20, &v), 0);
  EXPECT_EQ(APIConnect(32, address_.c_str()), 0);
  // The two exports with a 32-bit index: 256 is not entry 0 there.
  EXPECT_EQ(APIMonitor(256, 0, 1, &d), 0);
  EXPECT_EQ(APIMonitor(-1, 0, 1, &d), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(APIMonitor(0, 0, 1, &d), 1);
}

TEST_F(SimTest, NullPointersAreRefusedWithoutTraffic) {
  connect(0);
  clear_log();
  EXPECT_EQ(APIAccessBoardRegister(0, 0, 0, 20, nullptr), 0);
  EXPECT_EQ(APIMonitor(0, 0, 1, nullptr), 0);
  EXPECT_EQ(APIReadEEPROMAddress(0, 0, nullptr), 0);
  int valid = 0;
  EXPECT_EQ(APIReadSerialNumber(0, nullptr, &valid), 0);
  EXPECT_EQ(APICheckRHX_Revision(0, &valid, &valid, nullptr, &valid), 0);
  EXPECT_TRUE(frames().empty());
}

TEST_F(SimTest, UnconnectedEntryFailsWithoutTraffic) {
  uint16_t v = 0xFFFF;
  EXPECT_EQ(APIAccessBoardRegister(31, 0, 0, 20, &v), 0);
  EXPECT_EQ(v, 0);  // the all-zero reply area of a fresh entry
  EXPECT_EQ(APIReadBoardID(31), 0);
  EXPECT_EQ(APIDisconnect(31), 0);
  EXPECT_TRUE(frames().empty());
}

TEST(Revision, LibraryRevisionNeedsNoIndexAndNoConnection) { EXPECT_EQ(APIGetAPIRev(), 7301.0); }

TEST_F(SimTest, EntriesAreIndependent) {
  use_board(5413);
  connect(3);
  EXPECT_EQ(APIReadBoardID(3), 5413);
  EXPECT_EQ(APIReadBoardID(4), 0);
  EXPECT_EQ(APIDisconnect(3), 1);
  connected_.clear();
  uint16_t v = 0;
  EXPECT_EQ(APIAccessBoardRegister(3, 0, 0, 20, &v), 0);  // fails at the send now
}

TEST_F(DeviceTest, ConnectToNothingKeepsTheBoardButTakesTheAddress) {
  use_board(5891);
  connect_device();
  const std::string nobody = bktest::fresh_loopback_address();
  EXPECT_EQ(dev->Connect(nobody), 0);
  EXPECT_EQ(dev->HostAddress, nobody);
  EXPECT_EQ(dev->BoardType, 5891);
  EXPECT_EQ(dev->ChannelCount, 16);
}

// Channel count and identity map entries of every board type.
TEST_F(DeviceTest, BoardTypeTableSetsChannelsAndMap) {
  const std::map<int, std::pair<int, int>> expected = {
      {5126, {2, 8}},  {5163, {4, 4}},  {5208, {4, 8}},  {5214, {4, 4}},  {5291, {4, 4}},
      {5306, {4, 4}},  {5342, {8, 8}},  {5388, {8, 8}},  {5413, {12, 12}}, {5452, {4, 4}},
      {5487, {4, 4}},  {5519, {4, 4}},  {5546, {3, 3}},  {5627, {4, 4}},  {5661, {24, 24}},
      {5793, {4, 4}},  {5796, {4, 8}},  {5798, {4, 4}},  {5816, {4, 4}},  {5853, {4, 4}},
      {5891, {16, 16}}, {5925, {4, 8}}, {5968, {4, 4}},  {1234, {4, 0}},
  };
  for (const auto& [code, shape] : expected) {
    connect_board(static_cast<uint16_t>(code));
    EXPECT_EQ(dev->BoardType, code);
    EXPECT_EQ(dev->ChannelCount, shape.first) << code;
    for (int i = 0; i < bertkit::kChannelSlots; ++i)
      EXPECT_EQ(dev->ChannelMap[static_cast<std::size_t>(i)], i < shape.second ? i : 0)
          << code << " entry " << i;
  }
}

TEST_F(DeviceTest, VariableChannelCounts) {
  struct Case {
    uint16_t code;
    std::map<int, uint16_t> regs;
    int channels;
  };
  const Case cases[] = {
      {5306, {{31, 2}, {32, 0x0100}}, 8},  // EVB revision 2 with the eight-channel byte
      {5306, {{31, 2}, {32, 0x0200}}, 4},
      {5306, {{31, 1}, {32, 2}}, 4},       // revision from register 32: 2, high byte 0
      {5306, {{31, 3}, {32, 0x0100}}, 4},
      {5519, {{34, 1}}, 8},
      {5519, {{34, 2}}, 4},
  };
  for (const auto& c : cases) {
    connect_board(c.code, c.regs);
    EXPECT_EQ(dev->ChannelCount, c.channels) << c.code;
    EXPECT_EQ(dev->ChannelMap[7], c.channels == 8 ? 7 : 0) << c.code;
  }
}

TEST_F(DeviceTest, PhaseStepFollowsTheStoredLineRate) {
  for (uint16_t code : {5163, 5816, 5853, 5968}) {
    auto p = bertsim::profile_for(code);
    p.line_rate = 25.78125;
    use_profile(p);
    dev = std::make_unique<DODodi_VAZ>();
    connect_device();
    // Both families follow the stored rate: 129 or 65 codes per unit interval (the
    // calibrated-step family's step was a fixed 1.5625 ps, 2.6 x too long at this rate).
    const double want = 1000.0 / (25.78125 * (code == 5163 ? 129 : 65));
    for (int ch = 0; ch < 4; ++ch) {
      EXPECT_DOUBLE_EQ(dev->ChannelLineRate[static_cast<std::size_t>(ch)], 25.78125);
      EXPECT_DOUBLE_EQ(dev->PhaseStepPs[static_cast<std::size_t>(ch)], want) << code;
    }
  }
}

TEST_F(DeviceTest, ConnectClearsEyeAndBathtubState) {
  use_board(5891);
  dev->EyeValid.fill(1);
  for (auto& row : dev->HorizontalBathtub) row.fill(0.5);
  connect_device();
  for (int ch = 0; ch < 16; ++ch) {
    EXPECT_EQ(dev->EyeValid[static_cast<std::size_t>(ch)], 0);
    EXPECT_EQ(dev->HorizontalBathtub[static_cast<std::size_t>(ch)][128], 0.0);
  }
}

TEST_F(DeviceTest, FailedBoardTypeReadTakesTheLastRow) {
  use_board(5891);
  server().inject({Fault::Kind::NoReply}, [](const bertsim::Request& r) {
    return r.kind == FrameKind::RegisterRead && r.address == 20;
  });
  connect_device();  // connect reports only the session
  EXPECT_EQ(dev->BoardType, 0);  // the stale (all-zero) reply of a fresh object
  EXPECT_EQ(dev->ChannelCount, 4);
  EXPECT_EQ(dev->ChannelMap[1], 0);
}

// Board type, revision reads, one block read of each channel's stored output
// calibration, then sixteen window transactions per channel for the stored line rate
// (status item 1): nothing else.
TEST_F(SimTest, ConnectTrafficIsExactlyIdentityRevisionsAndLineRates) {
  struct Case {
    uint16_t code;
    std::vector<int> revision_reads;
  };
  const Case cases[] = {{5163, {}}, {5793, {31, 32, 33, 38}}, {5816, {30, 31}}};
  for (const auto& c : cases) {
    use_board(c.code);
    connect(0);
    auto log = frames();
    ASSERT_EQ(log.size(), 1 + c.revision_reads.size() + 4 + 4 * 16) << c.code;
    EXPECT_EQ(log[0].text, "read register 20 of target 0");
    for (std::size_t i = 0; i < c.revision_reads.size(); ++i)
      EXPECT_EQ(log[1 + i].text, "read register " + std::to_string(c.revision_reads[i]) + " of target 0");
    std::size_t at = 1 + c.revision_reads.size();
    for (int ch = 0; ch < 4; ++ch) {
      char text[64];
      std::snprintf(text, sizeof text, "read 128 bytes of board memory at 0x%X", 768 + 1792 * ch + 40);
      EXPECT_EQ(log[at++].text, text);
    }
    for (int ch = 0; ch < 4; ++ch)
      for (int k = 0; k < 8; ++k) {
        const int address = 0x2000 + 768 * ch + 8 + k;
        EXPECT_EQ(log[at++].text, "wrote " + std::to_string(address) + " to register 10 of target 0");
        EXPECT_EQ(log[at++].text, "read register 11 of target 0");
      }
    APIDisconnect(0);
    connected_.clear();
  }
}

TEST_F(SimTest, ConfigureApplicationReplacesEveryDirectory) {
  EXPECT_TRUE(APIConfigureApplication(0, "", "", "", 0, 0));
  EXPECT_FALSE(APIConfigureApplication(40, "", "", "", 0, 0));
  EXPECT_TRUE(frames().empty());
}

TEST(DeviceConfigure, TextsAndSwitches) {
  auto object = std::make_unique<DODodi_VAZ>();  // too large for a thread's stack
  DODodi_VAZ& d = *object;
  EXPECT_EQ(d.ClockDirectory, "./clk/");
  EXPECT_TRUE(d.ConfigureApplication("", "bt", "eye", 2, 0));
  EXPECT_EQ(d.ClockDirectory, "");
  EXPECT_EQ(d.BathtubDirectory, "bt");
  EXPECT_EQ(d.EyeDirectory, "eye");
  EXPECT_TRUE(d.SaveBathtubFiles);
  EXPECT_FALSE(d.SaveEyeFiles);
}

TEST(DeviceConstruct, DefaultsAndRateTable) {
  auto object = std::make_unique<DODodi_VAZ>();
  DODodi_VAZ& d = *object;
  EXPECT_EQ(d.BoardType, 0);
  EXPECT_FALSE(d.BerGateSet);
  EXPECT_EQ(d.RateRangeTable[0].low, 1.12);
  EXPECT_EQ(d.RateRangeTable[9].code, 165);
  EXPECT_EQ(d.RateRangeTable[10].second_code, 43);
  EXPECT_EQ(d.RateRangeTable[10].high, 29.88);
}

// Calls on different indices run in parallel: each thread drives its own entry.
TEST_F(SimTest, DifferentIndicesRunInParallel) {
  constexpr int kThreads = 8;
  for (unsigned char i = 0; i < kThreads; ++i) connect(i);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &failures] {
      for (uint16_t k = 0; k < 200; ++k) {
        uint16_t v = static_cast<uint16_t>(t * 1000 + k), back = 0;
        const auto idx = static_cast<unsigned char>(t);
        if (APIAccessBoardRegister(idx, 1, static_cast<uint16_t>(t + 1), 700, &v) != 1 ||
            APIAccessBoardRegister(idx, 0, static_cast<uint16_t>(t + 1), 700, &back) != 1 || back != v)
          ++failures;
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures, 0);
}

// Names that share an operation are one entry point under two names.
TEST(Exports, SharedNamesAreOneEntryPoint) {
  const std::pair<const char*, const char*> pairs[] = {
      {"APIErrorInserationMode", "APIErrorInsertion"}, {"APIQDD_IntL", "APIQSFP_IntL"},
      {"APIQDD_LPMODE", "APIQSFP_LPMODE"},             {"APIQDD_MODPRS", "APIQSFP_MODPRS"},
      {"APIQDD_MODSEL", "APIQSFP_MODSEL"},             {"APIQDD_RESET", "APIQSFP_RESET"},
  };
  for (const auto& [alias, name] : pairs) {
    void* a = ::dlsym(RTLD_DEFAULT, alias);
    ASSERT_NE(a, nullptr) << alias;
    EXPECT_EQ(a, ::dlsym(RTLD_DEFAULT, name)) << alias;
  }
}
