// SFP and XFP cages: register sets per board type, line comparisons, and the simulated
// modules read and written end to end.
#include <dlfcn.h>

#include <functional>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "sim/modules/sfp_model.h"
#include "support/sim_fixture.h"

namespace {

using bktest::SimTest;

using bktest::Access;
using bktest::R;
using bktest::W;

// Drives the exported APISFP and APIXFP calls against a simulated instrument and checks the
// register transactions they send, the values they return and their effect on the simulated
// modules. Each instrument test begins with start, which picks the board, connects and empties the
// log, so later comparisons see just the calls under test. The simulator is shared with the
// server, so on_sim and the cage helpers hold the firmware mutex, while the byte and text helpers
// read through the API as a client would. The board type decides the register set: 5163 has a cage
// per port, 5968 a single cage at target 0.
class SfpTest : public SimTest {
 protected:
  void start(uint16_t board) {
    use_board(board);
    connect();
    clear_log();
  }
  // Runs `change` on the simulated instrument while the server cannot serve.
  void on_sim(const std::function<void(bertsim::Firmware&)>& change) {
    // This is a plain std::mutex, so `change` must not call sfp_cage or xfp_cage, which would lock
    // it again on the same thread.
    std::lock_guard<std::mutex> lock(fw().mutex());
    change(fw());
  }
  // Fits a cage only where the port has none. The lock ends on return, so later changes to the
  // cage belong in on_sim.
  bertsim::SfpCage& sfp_cage(int port) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    auto* model = fw().find<bertsim::SfpModel>();
    bertsim::SfpCage* c = model->cage(port);
    return c != nullptr ? *c : model->fit_cage(port);
  }
  bertsim::XfpCage& xfp_cage() {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return fw().find<bertsim::XfpModel>()->fit(fw());
  }
  // Takes the device before the register, whereas APISFP_Get_Register wants the register first.
  // The check is an EXPECT because ASSERT macros need a function returning void.
  uint16_t sfp_byte(int port, uint16_t device, uint16_t reg) {
    // No byte equals 0xDEAD, so a call that reports success without storing anything still fails
    // the caller's comparison.
    uint16_t v = 0xDEAD;
    EXPECT_EQ(APISFP_Get_Register(0, port, reg, device, &v), 1);
    return v;
  }
  // Reads one register per character and keeps the padding: 16 registers from 20 give "BERTSIM"
  // and nine spaces.
  std::string sfp_text(int port, uint16_t device, uint16_t first, int length) {
    std::string s;
    for (int i = 0; i < length; ++i)
      s += static_cast<char>(sfp_byte(port, device, static_cast<uint16_t>(first + i)));
    return s;
  }
  // One call makes two transactions, the register number written to 60 and the byte read from 61.
  uint16_t xfp_byte(uint16_t reg) {
    uint16_t v = 0xDEAD;
    EXPECT_EQ(APIXFP_GetRegister(0, reg, &v), 1);
    return v;
  }
};

// ---- register sets ----

// One single-register operation: its underscore form on port 3, its short form (port 0)
// when it has one, and the transaction each makes on a board with a cage per port and on
// board type 5968.
struct SingleCase {
  const char* name;
  std::function<void()> port3;
  std::function<void()> port0;  // the short form, or empty
  Access per_port;              // on port 3 of a board with a cage per port
  Access on_5968;               // on port 3 of board type 5968
};

std::vector<SingleCase> single_cases() {
  // The lambdas run after this function has returned and capture nothing, so their output
  // variables need static storage.
  static int address;
  static double value;
  // Three rows keep target 3 on a 5968: both rate status reads and the current sensor. The other
  // rows fall back to target 0 there, so RS0_RateSelect writes target 0 while RS0_RateStatus reads
  // target 3, both at register 38.
  return {
      {"Read_SlaveAddress", [] { APISFP_Read_SlaveAddress(0, &address, 3); },
       [] { APISFP_ReadSlaveAddress(0, &address); }, R(3, 33), R(0, 31)},
      {"Set_SlaveAddress", [] { APISFP_Set_SlaveAddress(0, 0xA0, 3); },
       [] { APISFP_SetSlaveAddress(0, 0xA0); }, W(3, 33, 0xA0), W(0, 31, 0xA0)},
      {"TX_FaultStatus", [] { APISFP_TX_FaultStatus(0, 3); }, [] { APISFP_TXFaultStatus(0); },
       R(3, 48), R(0, 34)},
      {"RX_LOSStatus", [] { APISFP_RX_LOSStatus(0, 3); }, [] { APISFP_RXLOSStatus(0); },
       R(3, 47), R(0, 35)},
      {"TX_Disable", [] { APISFP_TX_Disable(0, 1, 3); }, [] { APISFP_TXDisable(0, 1); },
       W(3, 46, 1), W(0, 36, 1)},
      {"TX_DisableStatus", [] { APISFP_TX_DisableStatus(0, 3); }, {}, R(3, 46), R(0, 36)},
      {"Module_Present", [] { APISFP_Module_Present(0, 3); }, [] { APISFP_ModulePresent(0); },
       R(3, 43), R(0, 37)},
      {"RS0_RateSelect", [] { APISFP_RS0_RateSelect(0, 1, 3); },
       [] { APISFP_RS0RateSelect(0, 1); }, W(3, 44, 1), W(0, 38, 1)},
      {"RS0_RateStatus", [] { APISFP_RS0_RateStatus(0, 3); }, {}, R(3, 44), R(3, 38)},
      {"RS1_RateSelect", [] { APISFP_RS1_RateSelect(0, 1, 3); },
       [] { APISFP_RS1RateSelect(0, 1); }, W(3, 45, 1), W(0, 39, 1)},
      {"RS1_RateStatus", [] { APISFP_RS1_RateStatus(0, 3); }, {}, R(3, 45), R(3, 39)},
      {"Get_Current_sens", [] { APISFP_Get_Current_sens(0, &value, 3); },
       [] { APISFP_GetCurrent_sens(0, &value); }, R(3, 36), R(3, 42)},
  };
}

class SfpRegisterSet : public SfpTest, public ::testing::WithParamInterface<uint16_t> {};

TEST_P(SfpRegisterSet, EachOperationUsesItsBoardsRegister) {
  const bool is5968 = GetParam() == 5968;
  start(GetParam());
  for (const SingleCase& c : single_cases()) {
    const Access expected = is5968 ? c.on_5968 : c.per_port;
    clear_log();
    c.port3();
    // Comparing the whole list also fails an operation that sends a second transaction.
    EXPECT_EQ(accesses(), std::vector<Access>{expected}) << c.name;
    // The three status reads without a short form hold an empty std::function, and calling one
    // would throw.
    if (!c.port0) continue;
    clear_log();
    c.port0();
    // The short form is the same operation on port 0.
    Access short_form = expected;
    // Direction, register and value stay the same: R(3, 33) becomes R(0, 33).
    short_form.target = 0;
    EXPECT_EQ(accesses(), std::vector<Access>{short_form}) << c.name << " (short form)";
  }
}

TEST_P(SfpRegisterSet, ModuleRegisterAccessSelectsDeviceThenRegister) {
  const bool is5968 = GetParam() == 5968;
  start(GetParam());
  // The two sets overlap: 33 selects the device on a 5163 but carries the data on a 5968, so a
  // mixed-up board type would write the wrong register.
  const int dev = is5968 ? 31 : 33, reg = is5968 ? 32 : 34, data = is5968 ? 33 : 35;
  uint16_t v = 0;

  // The short form has no device argument and addresses 0xA2 on port 0.
  EXPECT_EQ(APISFP_GetRegister(0, 96, &v), 1);
  EXPECT_EQ(accesses(), (std::vector<Access>{W(0, dev, 0xA2), W(0, reg, 96), R(0, data)}));

  clear_log();
  EXPECT_EQ(APISFP_SetRegister(0, 128, 0x5C), 1);
  EXPECT_EQ(accesses(),
            (std::vector<Access>{W(0, dev, 0xA2), W(0, reg, 128), W(0, data, 0x5C)}));

  const int t = is5968 ? 0 : 2;  // the 5968 cage is always target 0
  clear_log();
  // The arguments run port, register, device, yet the device is written first.
  EXPECT_EQ(APISFP_Get_Register(0, 2, 20, 0xA0, &v), 1);
  EXPECT_EQ(accesses(), (std::vector<Access>{W(t, dev, 0xA0), W(t, reg, 20), R(t, data)}));
  clear_log();
  EXPECT_EQ(APISFP_Set_Register(0, 2, 130, 0xA2, 7), 1);
  EXPECT_EQ(accesses(), (std::vector<Access>{W(t, dev, 0xA2), W(t, reg, 130), W(t, data, 7)}));
}

// One board of each kind, so both branches of every is5968 choice run.
INSTANTIATE_TEST_SUITE_P(Boards, SfpRegisterSet, ::testing::Values(5163, 5968));

// ---- line comparisons ----

TEST_F(SfpTest, LineReadsCompareTheWord) {
  start(5163);  // no SFP cage fitted: the register file answers
  struct Line {
    const char* name;
    int address;
    std::function<bool()> read;
    bool expected[3];  // for words 0, 1, 2
  };
  // Word 2 tells similar comparisons apart. The present and disable lines are true for anything
  // but 1, so 2 gives true where a test for 0 would give false. The other four are true for
  // anything but 0, where a test for 1 would give false.
  const Line lines[] = {
      {"present (1 = absent)", 43, [] { return APISFP_Module_Present(0, 1); }, {true, false, true}},
      {"disable status (1 = disabled)", 46, [] { return APISFP_TX_DisableStatus(0, 1); },
       {true, false, true}},
      {"fault", 48, [] { return APISFP_TX_FaultStatus(0, 1); }, {false, true, true}},
      {"loss of signal", 47, [] { return APISFP_RX_LOSStatus(0, 1); }, {false, true, true}},
      {"RS0 status", 44, [] { return APISFP_RS0_RateStatus(0, 1); }, {false, true, true}},
      {"RS1 status", 45, [] { return APISFP_RS1_RateStatus(0, 1); }, {false, true, true}},
  };
  for (const Line& l : lines)
    for (uint16_t word = 0; word < 3; ++word) {
      // Target 1 matches the port the lambdas read, and the lock is released before the read goes
      // out.
      on_sim([&](bertsim::Firmware& f) { f.set_reg(1, l.address, word); });
      EXPECT_EQ(l.read(), l.expected[word]) << l.name << " reading " << word;
    }
}

// ---- the simulated SFP module ----

TEST_F(SfpTest, ModuleAnswersAtA0AndA2) {
  start(5163);
  // Only port 2 gets a cage, which leaves port 1 as the contrast below.
  sfp_cage(2);
  EXPECT_EQ(sfp_byte(2, 0xA0, 0), 0x03);  // SFP identifier
  EXPECT_EQ(sfp_text(2, 0xA0, 20, 16), "BERTSIM         ");
  EXPECT_EQ(sfp_byte(2, 0xA2, 96), 0x1E);  // temperature 30.5 C
  EXPECT_EQ(sfp_byte(2, 0xA2, 97), 0x80);
  EXPECT_EQ(sfp_byte(2, 0xA4, 0), 0xFF);   // no device at that address
  EXPECT_EQ(sfp_byte(1, 0xA0, 0), 0x00);   // no cage on port 1: the bare register

  // Contents set by a test show through the cage registers.
  on_sim([](bertsim::Firmware& f) {
    // cage(2) is not null here because sfp_cage(2) fitted it above.
    bertsim::put_text(f.find<bertsim::SfpModel>()->cage(2)->module.a0.data(), 40, 16, "XYZ-1");
  });
  EXPECT_EQ(sfp_text(2, 0xA0, 40, 5), "XYZ-1");

  // A2h user memory takes writes; A0h is read-only.
  EXPECT_EQ(APISFP_Set_Register(0, 2, 130, 0xA2, 0x5C), 1);
  EXPECT_EQ(sfp_byte(2, 0xA2, 130), 0x5C);
  // The call still returns 1: it reports the transfer, not whether the module kept the byte.
  EXPECT_EQ(APISFP_Set_Register(0, 2, 0, 0xA0, 0x99), 1);
  EXPECT_EQ(sfp_byte(2, 0xA0, 0), 0x03);
}

TEST_F(SfpTest, ControlLinesActOnTheModule) {
  start(5163);
  sfp_cage(0);
  EXPECT_TRUE(APISFP_ModulePresent(0));
  EXPECT_FALSE(APISFP_TXFaultStatus(0));
  // 5000 is 0x1388, so the high byte is 0x13.
  EXPECT_EQ(sfp_byte(0, 0xA2, 102), 5000 >> 8);  // TX power

  EXPECT_TRUE(APISFP_TXDisable(0, 1));
  EXPECT_TRUE(APISFP_RS0RateSelect(0, 1));
  // False means disabled, since the line now reads 1.
  EXPECT_FALSE(APISFP_TX_DisableStatus(0, 0));
  EXPECT_EQ(sfp_byte(0, 0xA2, 102), 0);     // transmitter off
  // 0x90 is 0x80 for TX_DISABLE plus 0x10 for RS0.
  EXPECT_EQ(sfp_byte(0, 0xA2, 110), 0x90);  // TX_DISABLE and RS0 states
  EXPECT_TRUE(APISFP_TXDisable(0, 0));
  EXPECT_TRUE(APISFP_TX_DisableStatus(0, 0));

  on_sim([](bertsim::Firmware& f) { f.find<bertsim::SfpModel>()->cage(0)->rx_los = true; });
  EXPECT_TRUE(APISFP_RXLOSStatus(0));
  // The transmitter is enabled again, so 0x80 is gone; RS0 keeps 0x10 and the loss of signal adds
  // 0x02.
  EXPECT_EQ(sfp_byte(0, 0xA2, 110), 0x12);

  // An empty cage: the present line reads 1, and nothing answers on the bus.
  on_sim([](bertsim::Firmware& f) { f.find<bertsim::SfpModel>()->cage(0)->module_present = false; });
  EXPECT_FALSE(APISFP_ModulePresent(0));
  EXPECT_EQ(sfp_byte(0, 0xA0, 0), 0xFF);
  // Starting at -1 shows that 0.0 was really stored by the call.
  double current = -1;
  EXPECT_EQ(APISFP_GetCurrent_sens(0, &current), 1);
  EXPECT_EQ(current, 0.0);
}

TEST_F(SfpTest, Board5968CageAndMonitors) {
  start(5968);
  EXPECT_EQ(sfp_byte(0, 0xA0, 0), 0x03);  // its cage is fitted from the start
  uint16_t v = 0;
  EXPECT_EQ(APISFP_GetRegister(0, 96, &v), 1);
  EXPECT_EQ(v, 0x1E);

  double t = 0, volts = 0, amps = 0;
  EXPECT_EQ(APISFP_GetTemperature(0, &t), 1);
  // The two temperature bytes form 0x1E80 = 7808, and 7808 / 256 = 30.5.
  EXPECT_EQ(t, 0x1E80 / 256.0);
  EXPECT_TRUE(APISFP_GetVolt_sens(0, &volts));
  EXPECT_EQ(volts, 0x21);  // high byte only
  EXPECT_EQ(APISFP_GetCurrent_sens(0, &amps), 1);
  EXPECT_EQ(amps, 0x2C);

  clear_log();
  // The index 99 is ignored on this board: both calls succeed and read target 0.
  EXPECT_EQ(APISFP_Get_Temperature(0, 99, &t), 1);
  EXPECT_TRUE(APISFP_Get_Volt_sens(0, &volts, 99));
  EXPECT_EQ(accesses(), (std::vector<Access>{R(0, 40), R(0, 41)}));
}

TEST_F(SfpTest, SensorsOfOtherBoardsAnswerZeroWithoutTraffic) {
  start(5413);
  // Distinct starting values show that a refused call leaves the caller's variable alone.
  double t = 123.0, volts = 456.0;
  EXPECT_EQ(APISFP_GetTemperature(0, &t), 0);
  EXPECT_FALSE(APISFP_Get_Volt_sens(0, &volts, 0));
  EXPECT_EQ(t, 123.0);
  EXPECT_EQ(volts, 456.0);
  EXPECT_TRUE(frames().empty());
}

// ---- XFP ----

TEST_F(SfpTest, XfpRegisterAccessAndLines) {
  start(5163);
  xfp_cage();
  EXPECT_EQ(xfp_byte(0), 0x06);  // XFP identifier
  EXPECT_EQ(accesses(), (std::vector<Access>{W(0, 60, 0), R(0, 61)}));

  EXPECT_EQ(APIXFP_SetRegister(0, 127, 1), 1);  // upper page 01h: identity
  std::string vendor;
  // 148 to 154 is seven registers, exactly the length of the expected name.
  for (uint16_t a = 148; a < 155; ++a) vendor += static_cast<char>(xfp_byte(a));
  EXPECT_EQ(vendor, "BERTSIM");
  EXPECT_EQ(APIXFP_SetRegister(0, 127, 2), 1);  // page 02h takes writes
  EXPECT_EQ(APIXFP_SetRegister(0, 200, 0x42), 1);
  EXPECT_EQ(xfp_byte(200), 0x42);

  // This returns the raw line, where 0 means present, unlike APISFP_ModulePresent, which returns
  // true for a fitted module.
  EXPECT_EQ(APIXFP_ModulePresent(0), 0);
  EXPECT_EQ(APIXFP_Interrupt(0, 0), 1);  // idle high
  on_sim([&](bertsim::Firmware& f) { f.find<bertsim::XfpModel>()->cage()->interrupt = true; });
  EXPECT_EQ(APIXFP_Interrupt(0, 0), 0);

  EXPECT_EQ(APIXFP_PowerDown(0, 1), 1);
  EXPECT_EQ(xfp_byte(102), 0);  // no transmitter power
  EXPECT_EQ(xfp_byte(110), 0x14);
  // Power must return before the next status check: 0x14 holds 0x10 while powered down, and 0x84
  // holds 0x80 for the disabled transmitter instead.
  EXPECT_EQ(APIXFP_PowerDown(0, 0), 1);
  EXPECT_TRUE(APIXFP_TXDisable(0, 1));
  EXPECT_EQ(xfp_byte(110), 0x84);

  // A deselected module does not answer; an empty cage neither, and reads 1 on its lines.
  EXPECT_EQ(APIXFP_ModuleSelection(0, 0), 1);
  EXPECT_EQ(xfp_byte(0), 0xFF);
  // Selecting the module again ensures that the last 0xFF comes from the empty cage and not from
  // the deselection.
  EXPECT_EQ(APIXFP_ModuleSelection(0, 1), 1);
  EXPECT_EQ(xfp_byte(0), 0x06);
  on_sim([&](bertsim::Firmware& f) { f.find<bertsim::XfpModel>()->cage()->module_present = false; });
  EXPECT_EQ(APIXFP_ModulePresent(0), 1);
  EXPECT_EQ(APIXFP_RXLOSStatus(0), 1);
  EXPECT_EQ(APIXFP_TXFaultStatus(0), 1);
  EXPECT_EQ(xfp_byte(0), 0xFF);
}

TEST_F(SfpTest, XfpRailSettings) {
  start(5163);
  const double r18 = 1.8, r5 = 5.0, r33 = 3.3;
  // Despite its name this call writes: rail 180 goes to register 69 and rail 500 to register 70.
  EXPECT_TRUE(APIXFP_GetVolt_sens(0, 180, &r18));
  EXPECT_TRUE(APIXFP_GetVolt_sens(0, 500, &r5));
  EXPECT_EQ(accesses(), (std::vector<Access>{W(0, 69, 180), W(0, 70, 500)}));

  // Any other rail sends nothing and answers the previous module result.
  clear_log();
  EXPECT_TRUE(APIXFP_GetVolt_sens(0, 330, &r33));
  double t = 0;
  // SFP and XFP calls share the last module result, so this failure turns the same rail 330 call
  // from true to false. The order of these lines is the test.
  APISFP_GetTemperature(0, &t);  // not a 5968: fails, module result 0
  EXPECT_FALSE(APIXFP_GetVolt_sens(0, 330, &r33));
  EXPECT_TRUE(frames().empty());
}

// ---- guards ----

TEST_F(SfpTest, NullPointersAndBadIndicesFailWithoutTraffic) {
  // The sensor calls work on a 5968, so a 0 from them below comes from the null pointer or the
  // index, not from the board type.
  start(5968);
  double d = 0;
  uint16_t w = 0;
  int i = 0;
  const std::function<int()> calls[] = {
      [] { return APISFP_Read_SlaveAddress(0, nullptr, 0); },
      [] { return APISFP_ReadSlaveAddress(0, nullptr); },
      [] { return APISFP_Get_Register(0, 0, 0, 0xA2, nullptr); },
      [] { return APISFP_GetRegister(0, 0, nullptr); },
      [] { return APISFP_Get_Temperature(0, 0, nullptr); },
      [] { return APISFP_GetTemperature(0, nullptr); },
      [] { return static_cast<int>(APISFP_Get_Volt_sens(0, nullptr, 0)); },
      [] { return static_cast<int>(APISFP_GetVolt_sens(0, nullptr)); },
      [] { return APISFP_Get_Current_sens(0, nullptr, 0); },
      [] { return APISFP_GetCurrent_sens(0, nullptr); },
      [] { return APIXFP_GetRegister(0, 0, nullptr); },
      [] { return static_cast<int>(APIXFP_GetVolt_sens(0, 0, nullptr)); },
      [&] { return APISFP_GetRegister(32, 0, &w); },
      [&] { return APISFP_Read_SlaveAddress(200, &i, 0); },
      [&] { return APISFP_GetTemperature(32, &d); },
      [] { return static_cast<int>(APISFP_ModulePresent(32)); },
      [] { return APIXFP_SetRegister(32, 0, 0); },
  };
  for (const auto& call : calls) EXPECT_EQ(call(), 0);
  // Checked before the call on device 9, which passes the index check and gets as far as a send.
  EXPECT_TRUE(frames().empty());
  // A device that never connected fails at its first send.
  EXPECT_EQ(APISFP_GetRegister(9, 0, &w), 0);
}

// Looks the names up unmangled, as a client loading the library at run time would, so a function
// that loses its C linkage fails here.
TEST(SfpExports, EveryNameIsExported) {
  const char* names[] = {
      "APISFP_GetRegister", "APISFP_Get_Register", "APISFP_SetRegister", "APISFP_Set_Register",
      "APISFP_ReadSlaveAddress", "APISFP_Read_SlaveAddress", "APISFP_SetSlaveAddress",
      "APISFP_Set_SlaveAddress", "APISFP_TXDisable", "APISFP_TX_Disable",
      "APISFP_TX_DisableStatus", "APISFP_TXFaultStatus", "APISFP_TX_FaultStatus",
      "APISFP_RXLOSStatus", "APISFP_RX_LOSStatus", "APISFP_ModulePresent",
      "APISFP_Module_Present", "APISFP_RS0RateSelect", "APISFP_RS0_RateSelect",
      "APISFP_RS0_RateStatus", "APISFP_RS1RateSelect", "APISFP_RS1_RateSelect",
      "APISFP_RS1_RateStatus", "APISFP_GetTemperature", "APISFP_Get_Temperature",
      "APISFP_GetVolt_sens", "APISFP_Get_Volt_sens", "APISFP_GetCurrent_sens",
      "APISFP_Get_Current_sens", "APIXFP_SetRegister", "APIXFP_GetRegister",
      "APIXFP_Interrupt", "APIXFP_RXLOSStatus", "APIXFP_TXFaultStatus", "APIXFP_ModulePresent",
      "APIXFP_TXDisable", "APIXFP_ModuleSelection", "APIXFP_PowerDown", "APIXFP_GetVolt_sens"};
  // Also catches a missing comma: two adjacent literals would join into one name and leave 38.
  static_assert(sizeof names / sizeof names[0] == 39);
  for (const char* n : names) EXPECT_NE(::dlsym(RTLD_DEFAULT, n), nullptr) << n;
}

}  // namespace
