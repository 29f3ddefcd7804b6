// QSFP and QSFP-DD cages: module memory through the bridge, CMIS page and bank
// selection, control lines, monitors and the module-bus frames, against the simulated
// cages and modules.
#include <thread>
#include <chrono>
#include <dlfcn.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "sim/modules/qsfp_model.h"
#include "support/sim_fixture.h"

using bertsim::PluggedModule;
using bertsim::QsfpModel;

namespace {

// Builds the text expected in the frame log for a register write, so wrote(100, 34, 1) gives
// "wrote 100 to register 34 of target 1". The tests compare whole strings, so a change of wording
// here must match the log's own.
std::string wrote(unsigned value, int reg, int target) {
  return "wrote " + std::to_string(value) + " to register " + std::to_string(reg) + " of target " +
         std::to_string(target);
}
// A read's log text carries no value, so a test that cares about the data also checks the call's
// output argument.
std::string read_of(int reg, int target) {
  return "read register " + std::to_string(reg) + " of target " + std::to_string(target);
}

// Fixture for the cage tests. The target in an expected frame is the port number; register 34
// takes the address of a module byte and register 35 moves its data, so one byte access shows up
// as two frames.
class QsfpTest : public bktest::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    connect();
    // Drops whatever the connection logged, so that the exact frame lists in the tests start
    // empty.
    clear_log();
  }

  // Plugging acts on the model directly, not over the connection, so it adds no frames. The
  // temperature test relies on this: it plugs a module and then compares the whole log.
  void plug_qsfpdd(int port, const bertsim::QsfpDdSettings& s = {}) {
    with_model<QsfpModel>([&](QsfpModel& m) { m.plug_qsfpdd(port, s); });
  }
  void plug_qsfp28(int port, const bertsim::Qsfp28Settings& s = {}) {
    with_model<QsfpModel>([&](QsfpModel& m) { m.plug_qsfp28(port, s); });
  }
  // The order here is page, bank, address, while the APIQDD byte calls take address, page, bank. A
  // module must be plugged into the port first, because the pointer from module(port) is
  // dereferenced directly.
  void poke(int port, uint8_t page, uint8_t bank, uint8_t address, uint8_t value) {
    with_model<QsfpModel>([&](QsfpModel& m) { m.module(port)->poke(page, bank, address, value); });
  }
  uint8_t peek(int port, uint8_t page, uint8_t bank, uint8_t address) {
    return with_model<QsfpModel>([&](QsfpModel& m) { return m.module(port)->peek(page, bank, address); });
  }
  // Returns the page first and the bank second, as the module holds them, which shows selections
  // that had no effect as well as those that did.
  std::pair<int, int> page_and_bank(int port) {
    return with_model<QsfpModel>([&](QsfpModel& m) {
      return std::pair<int, int>(m.module(port)->page(), m.module(port)->bank());
    });
  }
};

// ---- QSFP-DD byte access and CMIS selection ----

TEST_F(QsfpTest, LowerMemoryReadSelectsNothingAndKeepsPageAndBank) {
  plug_qsfpdd(1);
  poke(1, 0, 0, 100, 0x5A);
  // Page 0x12 and bank 3 differ from the 0x11 and 2 passed to the read below, so a stray selection
  // would change the state checked at the end.
  ASSERT_TRUE(APIQDD_PageSelect(0, 1, 0x12));
  ASSERT_TRUE(APIQDD_BankSelect(0, 1, 3));
  clear_log();

  unsigned char value = 0;
  EXPECT_EQ(APIQDD_ReadI2C(0, 1, 100, 0x11, 2, &value), 1);
  EXPECT_EQ(value, 0x5A);
  // Address 100 lies below 128, in the memory that is visible whatever page is selected, so the
  // page and bank arguments cause no frames.
  EXPECT_EQ(texts(), (std::vector<std::string>{wrote(100, 34, 1), read_of(35, 1)}));
  EXPECT_EQ(page_and_bank(1), std::make_pair(0x12, 3));
}

TEST_F(QsfpTest, LowerMemoryWriteFirstReturnsToPageAndBankZero) {
  plug_qsfpdd(1);
  ASSERT_TRUE(APIQDD_PageSelect(0, 1, 0x12));
  ASSERT_TRUE(APIQDD_BankSelect(0, 1, 3));
  clear_log();

  EXPECT_TRUE(APIQDD_WriteI2C(0, 1, 100, 0x11, 2, 0x77));
  // Page select (byte 127) and bank select (byte 126) are both written with 0 before the address
  // and data. The 0x11 and 2 passed by the caller do not appear at all.
  EXPECT_EQ(texts(), (std::vector<std::string>{wrote(127, 34, 1), wrote(0, 35, 1), wrote(126, 34, 1),
                                               wrote(0, 35, 1), wrote(100, 34, 1),
                                               wrote(0x77, 35, 1)}));
  EXPECT_EQ(peek(1, 0, 0, 100), 0x77);
  EXPECT_EQ(page_and_bank(1), std::make_pair(0, 0));
}

// Upper-memory reads select the page, and the bank only on pages 0x10..0x1F.
struct UpperCase {
  uint8_t page;
  // Whether a bank selection is expected among the frames for this page.
  bool banked;
};
class QsfpUpperRead : public QsfpTest, public ::testing::WithParamInterface<UpperCase> {};

TEST_P(QsfpUpperRead, SelectsPageThenBankWhereBanksApply) {
  const UpperCase c = GetParam();
  plug_qsfpdd(2);
  poke(2, c.page, 2, 200, 0xC3);  // the byte asked for
  // On a banked page, a read that skipped the bank selection would return 0x3C and fail. On an
  // unbanked page both banks hold 0xC3, so the result does not depend on which one the model
  // serves.
  poke(2, c.page, 0, 200, c.banked ? 0x3C : 0xC3);  // bank 0 of a banked page differs
  clear_log();

  unsigned char value = 0;
  EXPECT_EQ(APIQDD_ReadI2C(0, 2, 200, c.page, 2, &value), 1);
  EXPECT_EQ(value, 0xC3);
  // The page goes out before the bank. Page 0x11 gives six frames: 127, 0x11, 126, 2, 200 and the
  // read; page 0x0F gives four, without the 126 and 2.
  std::vector<std::string> expected{wrote(127, 34, 2), wrote(c.page, 35, 2)};
  if (c.banked) {
    expected.push_back(wrote(126, 34, 2));
    expected.push_back(wrote(2, 35, 2));
  }
  expected.push_back(wrote(200, 34, 2));
  expected.push_back(read_of(35, 2));
  EXPECT_EQ(texts(), expected);
}

// The values sit on both edges of the banked range: 0x10 and 0x1F are inside it, 0x0F and 0x20
// just outside.
INSTANTIATE_TEST_SUITE_P(Pages, QsfpUpperRead,
                         ::testing::Values(UpperCase{0x11, true}, UpperCase{0x10, true},
                                           UpperCase{0x1F, true}, UpperCase{0x0F, false},
                                           UpperCase{0x20, false}, UpperCase{0x00, false}));

TEST_F(QsfpTest, UpperMemoryWriteReachesOnlyTheSelectedBank) {
  plug_qsfpdd(3);
  // Taken before the write, so that the last check compares bank 0 with its own earlier content
  // instead of an assumed default.
  const uint8_t other_bank = peek(3, 0x11, 0, 200);
  EXPECT_TRUE(APIQDD_WriteI2C(0, 3, 200, 0x11, 3, 0x99));
  // Register 35 carries the selections as well as the data, so its writes read in order as page,
  // bank, byte.
  EXPECT_EQ(writes_to(3, 35), (std::vector<uint16_t>{0x11, 3, 0x99}));
  EXPECT_EQ(peek(3, 0x11, 3, 200), 0x99);
  EXPECT_EQ(peek(3, 0x11, 0, 200), other_bank);
}

TEST_F(QsfpTest, EndToEndVendorNameFromUpperPageZeroAfterAPageChange) {
  bertsim::QsfpDdSettings s;
  s.vendor_name = "ACME OPTICS";
  plug_qsfpdd(2, s);
  ASSERT_TRUE(APIQDD_PageSelect(0, 2, 0x11));  // leaves the module on another page

  unsigned char name[16] = {};
  // Addresses 129 to 144 are upper memory, so the block read has to select page 0 itself; without
  // that it would return bytes of page 0x11.
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 2, 129, 0x00, 0, 16, name), 1);
  // The buffer has no terminating zero, hence the explicit length. The 11 characters of the name
  // are padded with five spaces to fill the 16 bytes.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 16), "ACME OPTICS     ");
  EXPECT_EQ(page_and_bank(2).first, 0);
}

TEST_F(QsfpTest, BlockWriteOnABankedPage) {
  plug_qsfpdd(1);
  const unsigned char data[3] = {0xA1, 0xA2, 0xA3};
  EXPECT_TRUE(APIQDD_WriteI2CBlock(0, 1, 0x90, 0x12, 1, 3, data));
  // Page and bank are selected once for the whole block, then each byte gets its own address
  // write: 0x90, 0x91, 0x92.
  EXPECT_EQ(writes_to(1, 34), (std::vector<uint16_t>{127, 126, 0x90, 0x91, 0x92}));
  for (uint8_t i = 0; i < 3; ++i) EXPECT_EQ(peek(1, 0x12, 1, static_cast<uint8_t>(0x90 + i)), data[i]);

  unsigned char back[3] = {};
  // Reading back through the API checks that the read and the write agree on page, bank and byte
  // order.
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 1, 0x90, 0x12, 1, 3, back), 1);
  EXPECT_EQ(std::memcmp(back, data, 3), 0);
}

TEST_F(QsfpTest, BlockTransfersOfLengthZeroReturnThePreviousModuleStatus) {
  plug_qsfpdd(1);
  // A refused supply voltage leaves the module status false without any traffic.
  ASSERT_FALSE(apiPower_SetVoltage(0, 1, 3.0));
  // The fill value shows whether a call that should move nothing has touched the buffer.
  unsigned char buffer[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 1, 10, 0, 0, 0, buffer), 0);
  // A negative length behaves like zero: no traffic, and the held status is returned.
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 1, 10, 0, 0, -3, buffer), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(buffer[0], 0xEE);

  ASSERT_TRUE(APIQDD_PageSelect(0, 1, 0));  // a successful module operation
  // The same call that returned 0 above now returns 1, since the last module operation succeeded.
  // The null pointer is accepted because no byte is stored.
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 1, 10, 0, 0, 0, nullptr), 1);

  clear_log();
  // Unlike the block read, a block write of length zero still selects page and bank; just the
  // address and data writes are missing.
  EXPECT_TRUE(APIQDD_WriteI2CBlock(0, 1, 200, 0x11, 2, 0, nullptr));
  EXPECT_EQ(texts(), (std::vector<std::string>{wrote(127, 34, 1), wrote(0x11, 35, 1),
                                               wrote(126, 34, 1), wrote(2, 35, 1)}));
}

// ---- QSFP28 register access and temperature ----

TEST_F(QsfpTest, TemperatureIsTheTwoBytesUnsignedAndUnscaled) {
  bertsim::Qsfp28Settings s;
  s.temperature_c = 25.5;  // bytes 22-23 = 0x19, 0x80
  plug_qsfp28(0, s);
  double raw = 0.0;
  EXPECT_EQ(APIQSFP_Get_temperature(0, 0, &raw), 1);
  // 0x19 * 256 + 0x80 = 25 * 256 + 128 = 6528, which is 25.5 times 256. The call leaves the
  // division to its caller.
  EXPECT_EQ(raw, 6528.0);
  EXPECT_EQ(texts(), (std::vector<std::string>{wrote(22, 34, 0), read_of(35, 0), wrote(23, 34, 0),
                                               read_of(35, 0)}));

  with_model<QsfpModel>([](QsfpModel& m) { m.module(0)->set_temperature(-0.5); });  // 0xFF80
  EXPECT_EQ(APIQSFP_Get_temperature(0, 0, &raw), 1);
  // 0xFF80 is taken as unsigned: 65280 + 128 = 65408. A caller who wants degrees has to subtract
  // 65536 first, giving -128, and then divide by 256 to get -0.5.
  EXPECT_EQ(raw, 65408.0);
}

TEST_F(QsfpTest, RegisterAccessWritesTheAddressThenMovesTheData) {
  plug_qsfp28(4);
  EXPECT_EQ(APIQSFP_SetRegister(0, 4, 100, 0x42), 1);
  uint16_t value = 0;
  EXPECT_EQ(APIQSFP_GetRegister(0, 4, 100, &value), 1);
  EXPECT_EQ(value, 0x42);
  // Each access sends its own address write, even when the address is the same as in the call
  // before.
  EXPECT_EQ(texts(), (std::vector<std::string>{wrote(100, 34, 4), wrote(0x42, 35, 4),
                                               wrote(100, 34, 4), read_of(35, 4)}));
}

TEST_F(QsfpTest, Qsfp28IdentityOnUpperPageZero) {
  bertsim::Qsfp28Settings s;
  s.vendor_name = "VENDOR28";
  s.serial_number = "SN123";
  plug_qsfp28(0, s);
  // Collects a text field one register at a time. It selects no page, so it reads upper page 0
  // because the freshly plugged module is still on it.
  auto text = [&](uint16_t first, int length) {
    std::string out;
    for (int i = 0; i < length; ++i) {
      uint16_t b = 0;
      APIQSFP_GetRegister(0, 0, static_cast<uint16_t>(first + i), &b);
      out.push_back(static_cast<char>(b));
    }
    return out;
  };
  uint16_t id = 0;
  APIQSFP_GetRegister(0, 0, 0, &id);
  EXPECT_EQ(id, 0x11);
  EXPECT_EQ(text(148, 16), "VENDOR28        ");
  EXPECT_EQ(text(196, 16), "SN123           ");
}

// ---- control lines ----

struct LineCase {
  const char* name;
  bool (*set)(unsigned char, int, unsigned char);
  int reg;
};
class QsfpLineSetter : public QsfpTest, public ::testing::WithParamInterface<LineCase> {};

TEST_P(QsfpLineSetter, WritesOneOnlyForFlagOne) {
  const LineCase c = GetParam();
  // No module is plugged into port 6: the setters write cage registers and do not need one.
  for (unsigned char flag : {1, 0, 2, 255}) EXPECT_TRUE(c.set(0, 6, flag)) << c.name;
  // Flags 2 and 255 are written as 0, so a caller passing some other nonzero value for "on" would
  // release the line. The bus control call further down treats such a flag as 1.
  EXPECT_EQ(writes_to(6, c.reg), (std::vector<uint16_t>{1, 0, 0, 0})) << c.name;
  EXPECT_EQ(frames().size(), 4u) << c.name;
}

// The APIQSFP and APIQDD names for a line share one register, so both must give the same writes.
INSTANTIATE_TEST_SUITE_P(
    Lines, QsfpLineSetter,
    ::testing::Values(LineCase{"APIQSFP_RESET", APIQSFP_RESET, 44},
                      LineCase{"APIQDD_RESET", APIQDD_RESET, 44},
                      LineCase{"APIQSFP_MODSEL", APIQSFP_MODSEL, 45},
                      LineCase{"APIQDD_MODSEL", APIQDD_MODSEL, 45},
                      LineCase{"APIQSFP_LPMODE", APIQSFP_LPMODE, 47},
                      LineCase{"APIQDD_LPMODE", APIQDD_LPMODE, 47}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QsfpTest, PresentAndInterruptReadOneForAnyNonzeroWord) {
  for (auto* present : {APIQSFP_MODPRS, APIQDD_MODPRS}) {
    // Leaves an empty cage on port 1. The second pass needs the unplug too, since the first one
    // ends with a module in place.
    with_model<QsfpModel>([](QsfpModel& m) { m.fit_cage(1); m.unplug(1); });
    // Starting from 7, which is neither expected answer, reveals a call that returns 1 without
    // storing anything.
    unsigned char out = 7;
    EXPECT_EQ(present(0, 1, &out), 1);
    EXPECT_EQ(out, 0);  // empty cage
    plug_qsfpdd(1);
    EXPECT_EQ(present(0, 1, &out), 1);
    EXPECT_EQ(out, 1);
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      // The low byte of 0x100 is zero, so the answer is 1 only if the whole 16-bit word is tested.
      // The inner block releases the mutex before the API call below.
      fw().set_reg(9, 43, 0x100);  // a port without a model cage: the register file answers
    }
    EXPECT_EQ(present(0, 9, &out), 1);
    EXPECT_EQ(out, 1);
  }
  // Relies on the module that the loop above left in port 1.
  for (auto* interrupt : {APIQSFP_IntL, APIQDD_IntL}) {
    unsigned char out = 7;
    with_model<QsfpModel>([](QsfpModel& m) { m.module(1)->interrupt = false; });
    EXPECT_EQ(interrupt(0, 1, &out), 1);
    EXPECT_EQ(out, 0);
    with_model<QsfpModel>([](QsfpModel& m) { m.module(1)->interrupt = true; });
    EXPECT_EQ(interrupt(0, 1, &out), 1);
    EXPECT_EQ(out, 1);
  }
}

// A module absent, held in reset, deselected, unpowered or cut off from the board's bus
// does not answer: its bytes read as 0xFF. Reset and power loss bring it back to page 0.
TEST_F(QsfpTest, ModuleAnswersOnlyWhenPresentPoweredOutOfResetSelectedAndBridged) {
  plug_qsfpdd(1);
  // Byte 0 is in lower memory, so this probe does not move the selected page, and the page checks
  // below see the effect of the step alone.
  auto identifier = [&] {
    unsigned char v = 0;
    APIQDD_ReadI2C(0, 1, 0, 0, 0, &v);
    return v;
  };
  ASSERT_EQ(identifier(), 0x18);

  struct Step {
    const char* what;
    std::function<void()> off, on;
    // True where the module starts afresh after the step and so returns to page 0; false where it
    // was merely out of reach and keeps its page.
    bool restarts;
  };
  const std::vector<Step> steps{
      {"reset", [] { APIQDD_RESET(0, 1, 1); }, [] { APIQDD_RESET(0, 1, 0); }, true},
      {"deselect", [] { APIQDD_MODSEL(0, 1, 1); }, [] { APIQDD_MODSEL(0, 1, 0); }, false},
      {"supply off", [] { apiPower_SetEnabled(0, 1, 0); }, [] { apiPower_SetEnabled(0, 1, 1); }, true},
      {"external bus", [] { apiSetQsfpI2cControlExternal(0, 1); },
       [] { apiSetQsfpI2cControlExternal(0, 0); }, false},
  };
  for (const Step& s : steps) {
    // A nonzero page chosen anew for each step makes a return to page 0 visible: after a reset the
    // page is 0, after a deselect it is still 0x21.
    ASSERT_TRUE(APIQDD_PageSelect(0, 1, 0x21));
    s.off();
    EXPECT_EQ(identifier(), 0xFF) << s.what;
    APIQDD_PageSelect(0, 1, 0x05);  // not taken by a module that does not answer
    EXPECT_NE(page_and_bank(1).first, 0x05) << s.what;
    s.on();
    EXPECT_EQ(identifier(), 0x18) << s.what;
    EXPECT_EQ(page_and_bank(1).first, s.restarts ? 0 : 0x21) << s.what;
  }
  // Comes last because the steps above need the module to answer again afterwards.
  with_model<QsfpModel>([](QsfpModel& m) { m.unplug(1); });
  EXPECT_EQ(identifier(), 0xFF);
}

TEST_F(QsfpTest, PowerClassAndBusControlRegisters) {
  EXPECT_TRUE(APIQSFP_SetPower(0, 2, 5));
  for (unsigned char flag : {1, 0, 2}) EXPECT_TRUE(apiSetQsfpI2cControlExternal(0, flag));
  EXPECT_EQ(writes_to(2, 48), (std::vector<uint16_t>{5}));
  // The call takes no port and writes to target 0. Flag 2 is written as 1 here, in contrast to the
  // control line setters.
  EXPECT_EQ(writes_to(0, 63), (std::vector<uint16_t>{1, 0, 1}));
}

// ---- monitors ----

struct MonitorCase {
  const char* name;
  int (*read)(unsigned char, int, double*);
  int reg;
};
class QsfpMonitor : public QsfpTest, public ::testing::WithParamInterface<MonitorCase> {};

TEST_P(QsfpMonitor, ReadsItsRegisterAsWordOver256) {
  const MonitorCase c = GetParam();
  plug_qsfpdd(5);  // every cage monitor of a powered module reads nonzero
  clear_log();
  double value = 0.0;
  EXPECT_EQ(c.read(0, 5, &value), 1) << c.name;
  const auto f = frames();
  ASSERT_EQ(f.size(), 1u) << c.name;
  EXPECT_EQ(f[0].text, read_of(c.reg, 5)) << c.name;
  // The reply holds the word with its low byte first, in bytes 1 and 2.
  const int word = f[0].reply[1] | (f[0].reply[2] << 8);
  // Guards the next check, which a call storing plain zero would pass if the word were zero.
  EXPECT_NE(word, 0) << c.name;
  // Dividing a 16-bit word by 256 is exact in a double, so plain equality holds.
  EXPECT_EQ(value, word / 256.0) << c.name;
  // Port numbers above 15 lose their high bits on the wire.
  EXPECT_EQ(c.read(0, 21, &value), 1) << c.name;
  // 21 is 0x15, and its low four bits are 5, so the frame names port 5.
  EXPECT_EQ(texts().back(), read_of(c.reg, 5)) << c.name;
  EXPECT_EQ(c.read(0, 5, nullptr), 0) << c.name;
  // The null pointer was refused before any exchange, so the count stays at the two earlier reads.
  EXPECT_EQ(frames().size(), 2u) << c.name;
}

INSTANTIATE_TEST_SUITE_P(
    Monitors, QsfpMonitor,
    ::testing::Values(MonitorCase{"APIQSFP_GetVCC", APIQSFP_GetVCC, 39},
                      MonitorCase{"APIQSFP_Get_VCCTX", APIQSFP_Get_VCCTX, 40},
                      MonitorCase{"APIQSFP_Get_VCCRX", APIQSFP_Get_VCCRX, 41},
                      MonitorCase{"APIQSFP_Get_TX_Current", APIQSFP_Get_TX_Current, 37},
                      MonitorCase{"APIQSFP_Get_RX_Current", APIQSFP_Get_RX_Current, 38},
                      MonitorCase{"APIQSFP_P3V3_Current_Monitor", APIQSFP_P3V3_Current_Monitor, 36},
                      MonitorCase{"APIQDD_GetVCC", APIQDD_GetVCC, 39},
                      MonitorCase{"APIQDD_GetVCCTX", APIQDD_GetVCCTX, 40},
                      MonitorCase{"APIQDD_GetVCCRX", APIQDD_GetVCCRX, 41},
                      MonitorCase{"APIQDD_GetCurrentVCC", APIQDD_GetCurrentVCC, 36},
                      MonitorCase{"APIQDD_GetCurrentVCCTX", APIQDD_GetCurrentVCCTX, 37},
                      MonitorCase{"APIQDD_GetCurrentVCCRX", APIQDD_GetCurrentVCCRX, 38},
                      MonitorCase{"APIQDD_GetCurrent_sens", APIQDD_GetCurrent_sens, 54},
                      MonitorCase{"APIQDD_GetVolt_sens", APIQDD_GetVolt_sens, 55}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(QsfpTest, CageMonitorsFollowTheSupplyAndTheModuleLoad) {
  bertsim::QsfpDdSettings s;
  s.current_a = 2.0;
  s.low_power_current_a = 0.5;
  plug_qsfpdd(1, s);
  ASSERT_TRUE(apiPower_SetVoltage(0, 1, 3.4));
  double vcc = 0, total = 0, tx = 0, sense = 0;
  EXPECT_EQ(APIQDD_GetVCC(0, 1, &vcc), 1);
  // The tolerance is one step of the reading. 3.4 * 256 = 870.4 has no exact word; 870, for
  // instance, reads as 3.3984.
  EXPECT_NEAR(vcc, 3.4, 1.0 / 256);
  EXPECT_EQ(APIQDD_GetVolt_sens(0, 1, &sense), 1);
  EXPECT_NEAR(sense, 3.4, 1.0 / 256);
  EXPECT_EQ(APIQDD_GetCurrentVCC(0, 1, &total), 1);
  EXPECT_NEAR(total, 2.0, 1.0 / 256);
  EXPECT_EQ(APIQDD_GetCurrentVCCTX(0, 1, &tx), 1);
  EXPECT_GT(tx, 0.0);
  EXPECT_LT(tx, total);

  ASSERT_TRUE(APIQDD_LPMODE(0, 1, 1));
  EXPECT_EQ(APIQDD_GetCurrentVCC(0, 1, &total), 1);
  EXPECT_NEAR(total, 0.5, 1.0 / 256);
  unsigned char state = 0;
  EXPECT_EQ(APIQDD_ReadI2C(0, 1, 3, 0, 0, &state), 1);
  EXPECT_EQ(state, 0x02);  // CMIS ModuleLowPwr

  ASSERT_TRUE(apiPower_SetEnabled(0, 1, 0));
  // With the supply off the monitor read still succeeds and gives 0, whereas the module's own
  // bytes would read as 0xFF.
  EXPECT_EQ(APIQDD_GetVCC(0, 1, &vcc), 1);
  EXPECT_EQ(vcc, 0.0);
  EXPECT_EQ(APIQDD_GetCurrentVCC(0, 1, &total), 1);
  EXPECT_EQ(total, 0.0);
}

TEST_F(QsfpTest, ModuleSupplyVoltageBytesFollowTheSupply) {
  plug_qsfp28(0);
  ASSERT_TRUE(apiPower_SetVoltage(0, 0, 3.2));
  uint16_t high = 0, low = 0;
  APIQSFP_GetRegister(0, 0, 26, &high);
  APIQSFP_GetRegister(0, 0, 27, &low);
  // 3.2 V in units of 100 uV is 32000, so byte 26 holds 125 and byte 27 holds 0, high byte first.
  EXPECT_EQ(high * 256 + low, 32000);  // 100 uV units
}

TEST_F(QsfpTest, FailedMonitorReadStoresTheStaleReplyAndReportsFailure) {
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    // The two registers hold different words, 3.0 and 1.0 once divided by 256, so the value stored
    // after the failure shows which reply it came from.
    fw().set_reg(5, 39, 0x0300);
    fw().set_reg(5, 40, 0x0100);
  }
  double value = 0.0;
  ASSERT_EQ(APIQSFP_GetVCC(0, 5, &value), 1);
  // The fault strikes the next exchange, so the successful read has to come before it to leave a
  // reply behind.
  server().inject({bertsim::Fault::Kind::CloseConnection});
  EXPECT_EQ(APIQSFP_Get_VCCTX(0, 5, &value), 0);
  EXPECT_EQ(value, 3.0);  // the previous reply's word
  // The module status holds the failure: a block read of length 0 returns it.
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 5, 0, 0, 0, 0, nullptr), 0);
}

// ---- module-bus block frames ----

TEST_F(QsfpTest, BlockFramesCarryTheirParametersUnchanged) {
  bertsim::Qsfp28Settings s;
  s.vendor_name = "BLOCKVENDOR";
  plug_qsfp28(3, s);
  unsigned char name[16] = {};
  EXPECT_TRUE(APIQSFP_Block_Read(0, 3, 16, 148, name));
  const auto f = frames();
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].request.bytes[1], 0x06);
  EXPECT_EQ(f[0].request.bytes[2], 1);
  // Bytes 3 to 5 are the count, the port and the first address, in the same order as the call's
  // arguments after the index.
  EXPECT_EQ(f[0].request.bytes[3], 16);
  EXPECT_EQ(f[0].request.bytes[4], 3);
  EXPECT_EQ(f[0].request.bytes[5], 148);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(name), 16), "BLOCKVENDOR     ");

  const unsigned char data[2] = {0x12, 0x34};
  EXPECT_TRUE(APIQSFP_Block_Write(0, 3, 2, 110, data));
  // Checked in the module memory itself, so the block write is not judged by the block read it is
  // paired with.
  EXPECT_EQ(peek(3, 0, 0, 110), 0x12);
  EXPECT_EQ(peek(3, 0, 0, 111), 0x34);

  // A port without a cage: the board answers all ones.
  unsigned char empty[4] = {};
  EXPECT_TRUE(APIQSFP_Block_Read(0, 9, 4, 0, empty));
  EXPECT_EQ(empty[0], 0xFF);
  // A count of 0 still makes the exchange and needs no buffer.
  clear_log();
  EXPECT_TRUE(APIQSFP_Block_Read(0, 3, 0, 0, nullptr));
  // An instrument answering a read of n bytes with n sends nothing here, so the call may
  // end before the simulator has logged the frame.
  for (int i = 0; i < 200 && frames().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // The wait above ends after 200 pauses of 5 ms, about one second, so a frame that never arrives
  // fails here instead of hanging the test.
  EXPECT_EQ(frames().size(), 1u);
}

TEST_F(QsfpTest, NullPointersAreRefusedWithoutTraffic) {
  EXPECT_EQ(APIQSFP_GetRegister(0, 0, 0, nullptr), 0);
  EXPECT_FALSE(APIQSFP_Block_Read(0, 0, 4, 0, nullptr));
  EXPECT_FALSE(APIQSFP_Block_Write(0, 0, 4, 0, nullptr));
  EXPECT_EQ(APIQSFP_MODPRS(0, 0, nullptr), 0);
  EXPECT_EQ(APIQDD_IntL(0, 0, nullptr), 0);
  EXPECT_EQ(APIQDD_ReadI2C(0, 0, 0, 0, 0, nullptr), 0);
  // Length 1 matters: with length 0 a null pointer is accepted and the held status comes back.
  EXPECT_EQ(APIQDD_ReadI2CBlock(0, 0, 0, 0, 0, 1, nullptr), 0);
  EXPECT_FALSE(APIQDD_WriteI2CBlock(0, 0, 0, 0, 0, 1, nullptr));
  EXPECT_EQ(APIQSFP_Get_temperature(0, 0, nullptr), 0);
  EXPECT_FALSE(APIQDD_PageSelect(32, 0, 0));  // index outside the table
  // One check at the end covers all the calls above, as the log has not been cleared since SetUp.
  EXPECT_TRUE(frames().empty());
}

TEST(QsfpExports, EveryNameOfTheFamiliesIsExported) {
  const char* names[] = {
      "APIQSFP_SetRegister", "APIQSFP_GetRegister", "APIQSFP_Block_Read", "APIQSFP_Block_Write",
      "APIQSFP_GetVCC", "APIQSFP_Get_VCCTX", "APIQSFP_Get_VCCRX", "APIQSFP_Get_temperature",
      "APIQSFP_Get_TX_Current", "APIQSFP_Get_RX_Current", "APIQSFP_P3V3_Current_Monitor",
      "APIQSFP_SetPower", "APIQSFP_MODPRS", "APIQSFP_LPMODE", "APIQSFP_RESET", "APIQSFP_MODSEL",
      "APIQSFP_IntL", "APIQDD_MODPRS", "APIQDD_LPMODE", "APIQDD_RESET", "APIQDD_MODSEL",
      "APIQDD_IntL", "APIQDD_GetVCC", "APIQDD_GetVCCTX", "APIQDD_GetVCCRX",
      "APIQDD_GetCurrentVCC", "APIQDD_GetCurrentVCCTX", "APIQDD_GetCurrentVCCRX",
      "APIQDD_GetVolt_sens", "APIQDD_GetCurrent_sens", "APIQDD_ReadI2C", "APIQDD_WriteI2C",
      "APIQDD_ReadI2CBlock", "APIQDD_WriteI2CBlock", "APIQDD_PageSelect", "APIQDD_BankSelect",
      "apiSetQsfpI2cControlExternal",
      "apiPower_SetSource", "apiPower_SetVoltage", "apiPower_ReadCurrent", "apiPower_ReadVoltage",
      "apiPower_SetNoiseFrequency_Amplitude", "apiPower_EnableNoiseFilteringCapacitor",
      "apiPower_SetEnabled", "apiPower_GetEnabled"};
  // Catches a name dropped from or added to the list; the number has to change together with the
  // list.
  EXPECT_EQ(std::size(names), 45u);
  // dlsym looks the plain name up among the symbols loaded into the process, so a function
  // exported with a C++ mangled name would not be found.
  for (const char* n : names) EXPECT_NE(dlsym(RTLD_DEFAULT, n), nullptr) << n;
}

}  // namespace
