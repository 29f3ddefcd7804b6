// Access primitives, board identity, revision checks, status items and board memory.
#include <cstring>
#include <map>
#include <memory>

#include "device/device.h"
#include "support/device_fixture.h"

using bertkit::DODodi_VAZ;
using bertsim::Fault;
using bertsim::FrameKind;
using bktest::SimTest;

namespace {

// Used by the tests that call the device object directly and look at the register traffic it
// causes; tests of the API functions use SimTest instead.
class IdentityTest : public bktest::DeviceTest {
 protected:
  // The addresses written to window register 10 of `target`, in order.
  std::vector<uint16_t> window_addresses(int target = 0) const { return writes_to(target, 10); }
};

// Builds the address sequence expected for n consecutive bytes. The cast wraps at 16 bits, so
// run(0xFFFE, 4) is 0xFFFE, 0xFFFF, 0, 1.
std::vector<uint16_t> run(uint16_t first, int n) {
  std::vector<uint16_t> v;
  for (int i = 0; i < n; ++i) v.push_back(static_cast<uint16_t>(first + i));
  return v;
}

}  // namespace

// An item's address is base + 768 * channel + 8 * item: a channel holds 96 items of 8 bytes, so
// item 95 starts at offset 760. Channel 2, item 1 on a 5163 gives 0x2000 + 0x600 + 8 = 0x2608. The
// base is 0x2000 or 0x4000 depending on the board code, and for the 5519 with register 34 at 1
// also on the channel: channel 3 stays at 0x2000, channel 4 uses 0x4000.
TEST_F(IdentityTest, StatusItemAddresses) {
  struct Case {
    uint16_t code;
    std::map<int, uint16_t> regs;
    int channel, item;
    uint16_t address;
  };
  const Case cases[] = {
      {5163, {}, 2, 1, 0x2608},
      {5519, {{34, 1}}, 4, 0, 0x4C00},  // eight-channel 5519: upper channels at 0x4000
      {5519, {{34, 1}}, 3, 0, 0x2000 + 3 * 768},
      {5306, {{31, 2}, {32, 0x0100}}, 5, 2, 0x4000 + 5 * 768 + 16},
      {5796, {}, 0, 9, 0x4000 + 72},
      {5388, {}, 7, 95, 0x4000 + 7 * 768 + 760},
      {5891, {}, 15, 5, 0x2000 + 15 * 768 + 40},
  };
  for (const auto& c : cases) {
    connect_board(c.code, c.regs);
    uint8_t out[8];
    EXPECT_TRUE(dev->MonitorRead(c.channel, static_cast<uint8_t>(c.item), out));
    // One address is written per byte of the double, in ascending order. Comparing the whole list
    // also catches an extra, missing or repeated access.
    EXPECT_EQ(window_addresses(), run(c.address, 8)) << c.code << " ch " << c.channel;
  }
}

// Unlike the MonitorRead cases above, Monitor may read another channel's item. On a 5891, channel
// 7 item 1 is read at 0x2008, as channel 0, but item 2 at 0x3510, as channel 7. On a 5793,
// register 33 decides: with 12, channel 3 item 4 is read at 0x2620, channel 2's place; with 0, at
// 0x2920.
TEST_F(IdentityTest, MonitorMapsChannelsWhereTheBoardSharesOrRedirects) {
  struct Case {
    uint16_t code;
    std::map<int, uint16_t> regs;
    int channel, item, read_as;
  };
  const Case cases[] = {
      {5891, {}, 7, 1, 0},  // one line rate for all channels
      {5891, {}, 7, 2, 7},
      {5413, {}, 11, 1, 0},
      {5793, {{33, 12}}, 3, 4, 2},  // channel 3 served by target 2
      {5793, {{33, 0}}, 3, 4, 3},
  };
  for (const auto& c : cases) {
    connect_board(c.code, c.regs);
    double d = 0;
    EXPECT_EQ(dev->Monitor(c.channel, static_cast<uint8_t>(c.item), &d), 1);
    // The first address is enough to show which channel was used; the run of eight is checked in
    // StatusItemAddresses.
    EXPECT_EQ(window_addresses().front(), 0x2000 + 768 * c.read_as + 8 * c.item) << c.code;
  }
}

// The comparison is exact because the eight bytes must pass through unchanged; 1e-300 would become
// zero if any step went through a float.
TEST_F(SimTest, StatusItemWrittenReadsBackAsTheSameDouble) {
  connect();
  for (double v : {25.78125, -3.5, 0.0, 1e-300}) {
    ASSERT_EQ(APIWriteStatusToEEProm(0, 3, 17, v), 1);
    double back = 0;
    ASSERT_EQ(APIMonitor(0, 3, 17, &back), 1);
    EXPECT_EQ(back, v);
  }
  // Reads the simulator's memory directly, so a write and a read that agree on the same wrong
  // address still fail. The last value of the loop is the one left there.
  EXPECT_EQ(fw().memory_double(0x2000 + 3 * 768 + 17 * 8), 1e-300);
}

// Unit 8 is served by a different target depending on the board code, whereas unit 7 on the same
// 5342 goes to target 1. The register address goes to register 512 of that target, for reads as
// well as writes.
TEST_F(IdentityTest, IndirectRegisterUnitEightTargets) {
  struct Case {
    uint16_t code;
    uint16_t unit;
    int target;  // for T = 1
  };
  const Case cases[] = {{5342, 8, 5}, {5342, 7, 1}, {5126, 8, 2}, {5208, 8, 3},
                        {5925, 8, 3}, {5519, 8, 3}, {5163, 8, 1}};
  for (const auto& c : cases) {
    connect_board(c.code);
    fw().set_chip_register(c.target, 0x0123, 0x4567);
    EXPECT_EQ(dev->IndirectRegisterWrite(1, c.unit, 0x0042, 0x00BE), 1);
    EXPECT_EQ(writes_to(c.target, 512), std::vector<uint16_t>{0x0042}) << c.code;
    EXPECT_EQ(fw().chip_register(c.target, 0x0042), 0x00BE) << c.code;
    EXPECT_EQ(dev->IndirectRegisterRead(1, c.unit, 0x0123), 0x4567) << c.code;
    EXPECT_EQ(writes_to(c.target, 512).back(), 0x0123);  // A, not U, goes to 512
  }
}

// For a target listed in the profile, detection must leave register 557 unwritten. For one that is
// not, it must clear 557 and write one zero each to 512 and 513. The 9 is stored first so that the
// 0 found afterwards has to come from the call.
TEST_F(IdentityTest, DetectSubBoard) {
  auto p = bertsim::profile_for(5163);
  p.sub_boards = {2};
  use_profile(p);
  connect_device();
  EXPECT_TRUE(dev->DetectSubBoard(2));
  EXPECT_TRUE(writes_to(2, 557).empty());
  fw().set_reg(3, 557, 9);
  EXPECT_FALSE(dev->DetectSubBoard(3));
  EXPECT_EQ(fw().reg(3, 557), 0);
  EXPECT_EQ(writes_to(3, 512), std::vector<uint16_t>{0});
  EXPECT_EQ(writes_to(3, 513), std::vector<uint16_t>{0});
}

// The log is compared as a whole, so the order counts, and the strobe is expected as a single
// write of 1 with no write of 0 to register 556 after it.
TEST_F(IdentityTest, ClockProgrammingHelpers) {
  connect_device();
  dev->SetTargetRegister552(4);
  dev->ClearTargetRegister552(4);
  dev->StrobeTargetRegister556(4);
  EXPECT_EQ(texts(), (std::vector<std::string>{"wrote 1 to register 552 of target 4",
                                               "wrote 0 to register 552 of target 4",
                                               "wrote 1 to register 556 of target 4"}));
}

// Register 10 takes the byte address and register 11 the byte. The low 16 bits wrap within one
// target: eight bytes from 0xFFFC end at 3, still on target 0. Bit 16 of the address picks the
// target, so 0x10005 is address 5 on target 1.
TEST_F(SimTest, BoardMemoryWritesWrapTheWindowAndPickTheTarget) {
  connect();
  clear_log();
  ASSERT_EQ(APIWriteEEPROMAddress(0, 0xFFFC, 5), 1);
  EXPECT_EQ(writes_to(0, 10), (std::vector<uint16_t>{0xFFFC, 0xFFFD, 0xFFFE, 0xFFFF, 0, 1, 2, 3}));
  EXPECT_EQ(writes_to(0, 11), (std::vector<uint16_t>{0, 0, 0, 0, 0, 0, 0x14, 0x40}));  // 5.0
  clear_log();
  ASSERT_EQ(APIWriteEEPROMAddress(0, 0x10005, 5), 1);
  EXPECT_EQ(writes_to(1, 10), run(5, 8));
  EXPECT_TRUE(writes_to(0, 10).empty());
  EXPECT_EQ(fw().memory_double(0x10005), 5.0);
  // Preset to a value the read cannot return here, so that the 0 below proves the word was
  // delivered. Six bytes further on lie 0x14 and 0x40, read low byte first as 0x4014.
  uint16_t w = 0xFFFF;
  ASSERT_EQ(APIReadEEPROMAddress(0, 0x10005, &w), 1);
  EXPECT_EQ(w, 0);  // the double's low bytes
  ASSERT_EQ(APIReadEEPROMAddress(0, 0x10005 + 6, &w), 1);
  EXPECT_EQ(w, 0x4014);
}

// The number counts as valid when register 25 divided by 5, rounded down, equals register 24.
// Otherwise the serial falls back to registers 22 and 21 as a signed 32-bit value, which is why
// 0x8000 and 0x0001 fill the upper half with ones. The call still returns 1 then; validity is
// reported through the separate output.
TEST_F(SimTest, SerialNumbers) {
  struct Case {
    uint16_t r21, r22, r23, r24, r25;
    int valid;
    uint64_t serial;
  };
  const Case cases[] = {
      {0x0004, 0x0003, 0x0002, 3, 17, 1, 0x0003000200030004ull},  // 17 / 5 = 3
      {0x0004, 0x0003, 0x0002, 3, 20, 0, 0x00030004ull},          // 20 / 5 = 4: fallback
      {0x0001, 0x8000, 0, 1, 0, 0, 0xFFFFFFFF80000001ull},        // sign-extended
  };
  connect();
  for (const auto& c : cases) {
    const uint16_t regs[] = {c.r21, c.r22, c.r23, c.r24, c.r25};
    for (int i = 0; i < 5; ++i) fw().set_reg(0, 21 + i, regs[i]);
    uint64_t serial = 1;
    int valid = -1;
    EXPECT_EQ(APIReadSerialNumber(0, &serial, &valid), 1);
    EXPECT_EQ(valid, c.valid);
    EXPECT_EQ(serial, c.serial);
  }
  EXPECT_EQ(APIWriteBoardSN(0, 0x12345678), 1);
  EXPECT_EQ(fw().reg(0, 21), 0x5678);
  EXPECT_EQ(fw().reg(0, 22), 0x1234);
  EXPECT_EQ(APIReadBoardSN(0), 0x12345678);
}

// The firmware revision is held in tenths, 73 giving 7.3, while temperatures come back as the
// unscaled register value. A lost reply yields 0.0 rather than an error code.
TEST_F(SimTest, FirmwareRevisionAndTemperature) {
  auto p = bertsim::profile_for(5163);
  p.firmware_revision_x10 = 73;
  p.temperature = 0x1234;
  use_profile(p);
  connect();
  EXPECT_DOUBLE_EQ(APIReadFirmwareRevision(0), 7.3);
  fw().set_reg(5, 16, 321);
  EXPECT_EQ(APITempRead(0, 5), 321.0);
  EXPECT_EQ(APITempRead(0, 0), 0x1234);
  server().inject({Fault::Kind::NoReply});
  EXPECT_EQ(APITempRead(0, 0), 0.0);
}

// Each revision check: the registers it reads, what it reports, and what connect stores.
TEST_F(IdentityTest, RevisionChecks) {
  using Regs = std::map<int, uint16_t>;
  struct Case {
    const char* name;
    Regs regs;
    std::vector<int> reads;
    std::vector<int> outputs;
  };
  // Outputs start at -1, so one that a check leaves unset shows up in the comparison.
  // CheckBertJitisATE returns the flag itself, hence the fixed 1 as its result. A misspelt name
  // matches no branch and fails through r = 0.
  auto check = [&](const char* name, std::vector<int>& out) -> int {
    int a = -1, b = -1, c = -1, d = -1;
    int r = 0;
    std::string n = name;
    if (n == "EQL") { r = dev->CheckEQLRevision(&a); out = {a}; }
    if (n == "61M") { r = dev->Check61M_EQLHVRevision(&a); out = {a}; }
    if (n == "61K") { r = dev->Check61K_CleanJitRevision(&a); out = {a}; }
    if (n == "61Mrv2") { r = dev->Check61Mrv2_CleanJitRevision(&a); out = {a}; }
    if (n == "RHX") { r = dev->CheckRHX_Revision(&a, &b, &c, &d); out = {a, b, c, d}; }
    if (n == "8W") { r = dev->Check8WRevision(&a, &b, &c, &d); out = {a, b, c, d}; }
    if (n == "Jit") { r = dev->Check5306Jit_Revision(&a, &b); out = {a, b}; }
    if (n == "EVB") { r = dev->Check5306EVBRev(&a); out = {a}; }
    if (n == "Sundrae") { r = dev->Check5306SundraeRev(&a); out = {a}; }
    if (n == "ATE") { r = 1; out = {dev->CheckBertJitisATE()}; }
    return r;
  };
  // The reads column shows where a check stops early or branches: 61M reads register 31 after a
  // zero in 30, and 61Mrv2 reads 31 or 32 depending on 30. For RHX the first output combines two
  // bits, 1 for 0xAA in register 31 and 2 for 0xAA in 32. The 8W outputs are fields of register
  // 57: bits 0-1, bit 2, bit 6 and bit 7, so 0xC7 gives 3, 1, 1, 1.
  const Case cases[] = {
      {"EQL", {{31, 0x1234}}, {31}, {0x1234}},
      {"61M", {{30, 5}}, {30}, {2}},
      {"61M", {{30, 0}, {31, 0xAA}}, {30, 31}, {1}},
      {"61M", {{30, 0}, {31, 0xAB}}, {30, 31}, {0}},
      {"61K", {{31, 0xAA}}, {31}, {2}},
      {"61K", {{31, 0}, {32, 0xAA}}, {31, 32}, {1}},
      {"61K", {{31, 0}, {32, 0}}, {31, 32}, {0}},
      {"61Mrv2", {{30, 0}, {31, 0xAA}}, {30, 31}, {3}},
      {"61Mrv2", {{30, 0}, {31, 0}}, {30, 31}, {2}},
      {"61Mrv2", {{30, 1}, {32, 0xAA}}, {30, 32}, {1}},
      {"61Mrv2", {{30, 1}, {32, 0}}, {30, 32}, {0}},
      {"RHX", {{31, 0xAA}, {32, 0}, {33, 12}, {38, 0xBADA}}, {31, 32, 33, 38}, {1, 1, 1, 0}},
      {"RHX", {{31, 0xAA}, {32, 0xAA}, {33, 11}, {38, 0}}, {31, 32, 33, 38}, {3, 1, 0, 1}},
      {"RHX", {{31, 0}, {32, 0xAA}, {33, 7}, {38, 0xBADA}}, {31, 32, 33, 38}, {2, 0, 0, 0}},
      {"8W", {{57, 0xC7}}, {57}, {3, 1, 1, 1}},
      {"8W", {{57, 0x41}}, {57}, {1, 0, 1, 0}},
      {"Jit", {{33, 4}, {30, 9}}, {33, 30}, {4, 9}},
      {"EVB", {{31, 1}, {32, 2}}, {31, 32}, {2}},
      {"EVB", {{31, 3}}, {31}, {3}},
      {"Sundrae", {{34, 1}}, {34}, {1}},
      {"ATE", {{31, 0xCAFE}}, {31}, {1}},
      {"ATE", {{31, 0xCAFF}}, {31}, {0}},
  };
  connect_device();
  for (const auto& c : cases) {
    // Register values carry over from one case to the next, so each register used in the table is
    // zeroed first. A new case that sets another register must add it to this list.
    for (int a : {30, 31, 32, 33, 34, 38, 57}) fw().set_reg(0, a, 0);
    for (const auto& [a, v] : c.regs) fw().set_reg(0, a, v);
    // Cleared after the setup, so that the frames compared below are those of the check alone.
    clear_log();
    std::vector<int> out;
    EXPECT_EQ(check(c.name, out), 1) << c.name;
    EXPECT_EQ(out, c.outputs) << c.name;
    std::vector<int> reads;
    for (const auto& f : frames()) reads.push_back(f.request.address);
    EXPECT_EQ(reads, c.reads) << c.name;
  }
  server().inject({Fault::Kind::NoReply});
  int x = 0;
  EXPECT_EQ(dev->CheckEQLRevision(&x), 0);
}

// No check is called here: the flags must already be filled in once the board is connected, which
// ties each board code to its check. For the 5968, 0x46 has low bits 2 and bits 2 and 6 set but
// not bit 7, giving 2, 1, 1, 0.
TEST_F(IdentityTest, ConnectStoresTheRevisionValues) {
  struct Case {
    uint16_t code;
    std::map<int, uint16_t> regs;
    std::function<std::vector<int>(const DODodi_VAZ::RevisionFlags&)> fields;
    std::vector<int> want;
  };
  using R = DODodi_VAZ::RevisionFlags;
  const Case cases[] = {
      {5306, {{31, 7}}, [](const R& r) { return std::vector<int>{r.EvbRevision}; }, {7}},
      {5816, {{30, 0}, {31, 0xAA}}, [](const R& r) { return std::vector<int>{r.EqlHvRevision}; }, {1}},
      {5853, {{30, 0}, {31, 0}}, [](const R& r) { return std::vector<int>{r.CleanJit2Revision}; }, {2}},
      {5796, {{31, 0xAA}}, [](const R& r) { return std::vector<int>{r.CleanJitRevision}; }, {2}},
      {5793, {{31, 0xAA}, {32, 0xAA}, {33, 12}, {38, 1}},
       [](const R& r) { return std::vector<int>{r.CleanJitRevision, r.Ch3RedirectFlag, r.Rhx3, r.Rhx4}; },
       {3, 1, 1, 1}},
      {5968, {{57, 0x46}},
       [](const R& r) { return std::vector<int>{r.Rev8W1, r.Rev8W2, r.Ch1MirrorFlag, r.Rev8W4}; },
       {2, 1, 1, 0}},
      {5487, {{33, 3}, {30, 4}}, [](const R& r) { return std::vector<int>{r.JitRevision, r.JitRevisionMinor}; }, {3, 4}},
      {5519, {{34, 1}}, [](const R& r) { return std::vector<int>{r.SundraeRevision}; }, {1}},
  };
  for (const auto& c : cases) {
    connect_board(c.code, c.regs);
    EXPECT_EQ(c.fields(dev->Revisions), c.want) << c.code;
  }
}

// The second argument selects the direction, 1 to write from v and 0 to read into it. Resetting v
// between the calls makes the second value come from the board.
TEST_F(SimTest, RawRegisterAccess) {
  connect();
  uint16_t v = 0xA5A5;
  EXPECT_EQ(APIAccessBoardRegister(0, 1, 7, 300, &v), 1);
  EXPECT_EQ(fw().reg(7, 300), 0xA5A5);
  v = 0;
  EXPECT_EQ(APIAccessBoardRegister(0, 0, 7, 300, &v), 1);
  EXPECT_EQ(v, 0xA5A5);
}

TEST(SimMemory, BoardMemorySurvivesARestartThroughItsFile) {
  // The process id keeps test processes running at the same time from sharing one file.
  const std::string path = ::testing::TempDir() + "bertkit_memory_" + std::to_string(::getpid());
  {
    bertsim::Firmware fw;
    fw.set_memory_double(0x2000 + 9 * 8, 450.0);
    ASSERT_TRUE(fw.save_memory(path));
  }
  // The first Firmware is gone by now, so the value can reach this one through the file alone.
  bertsim::Firmware fw;
  ASSERT_TRUE(fw.load_memory(path));
  EXPECT_EQ(fw.memory_double(0x2000 + 9 * 8), 450.0);
  std::remove(path.c_str());
}
