// Module supplies and the supply noise generator, against the simulated supplies.
#include <cmath>
#include <limits>
#include <vector>

#include "sim/modules/qsfp_model.h"
#include "support/sim_fixture.h"

using bertsim::QsfpModel;

namespace {

// Each test picks a board, drives the power exports, then checks both the logged register traffic
// and the simulated state, so a correct return value with the wrong writes still fails.
class PowerTest : public bktest::SimTest {
 protected:
  // The log is cleared last, so frame counts in the tests leave out the traffic of connecting.
  void connect_board(uint16_t board_type) {
    use_board(board_type);
    connect();
    clear_log();
  }
  // The module status left by the last operation: a lower-memory block read of length 0
  // returns it without any traffic.
  int module_status() { return APIQDD_ReadI2CBlock(0, 0, 0, 0, 0, 0, nullptr); }
};

TEST_F(PowerTest, VoltageIsWrittenInHundredthsWithinTheRange) {
  connect_board(5163);
  struct Case {
    double volts;
    bool accepted;
    uint16_t code;
  };
  // Both ends, 3.1 and 3.6, are accepted. 3.05 and 3.65 must be refused, not clamped or rounded
  // into the range.
  const Case cases[] = {{3.3, true, 330},  {3.1, true, 310},  {3.6, true, 360},
                        {3.45, true, 345}, {3.05, false, 0},  {3.65, false, 0},
                        {0.0, false, 0},   {std::nan(""), false, 0},
                        {std::numeric_limits<double>::infinity(), false, 0}};
  for (const Case& c : cases) {
    clear_log();
    EXPECT_EQ(apiPower_SetVoltage(0, 1, c.volts), c.accepted) << c.volts;
    // Reading the status adds no frame, so the exact frame counts below still hold.
    EXPECT_EQ(module_status(), c.accepted ? 1 : 0) << c.volts;
    if (c.accepted) {
      EXPECT_EQ(writes_to(1, 53), (std::vector<uint16_t>{c.code})) << c.volts;
      EXPECT_EQ(frames().size(), 1u) << c.volts;
    } else {
      EXPECT_TRUE(frames().empty()) << c.volts;
    }
  }
}

TEST_F(PowerTest, SourceSwitchesEverySupplyOfTheBoard) {
  struct Case {
    uint16_t board;
    int supplies;
  };
  // The board without supplies expects no frames. Its check loop never runs, so the modulo by zero
  // supplies is never evaluated.
  for (const Case c : {Case{5891, 4}, Case{5661, 6}, Case{5163, 1}, Case{5126, 0}}) {
    connect_board(c.board);
    // The refused voltage leaves status 0, so the status 1 checked below must come from the source
    // switch itself.
    ASSERT_FALSE(apiPower_SetVoltage(0, 0, 0.0));  // module status 0, no traffic
    EXPECT_TRUE(apiPower_SetSource(0, 0)) << c.board;
    // The module status is the operation's result, also with no supply to switch.
    EXPECT_EQ(module_status(), 1) << c.board;
    EXPECT_TRUE(apiPower_SetSource(0, 3)) << c.board;
    const auto f = frames();
    // This has to stop the test on a mismatch, because the loop indexes f up to this count.
    ASSERT_EQ(f.size(), static_cast<std::size_t>(2 * c.supplies)) << c.board;
    for (int i = 0; i < 2 * c.supplies; ++i) {
      // Source 0 goes to every supply in order, then source 3 does the same. With four supplies,
      // frame 5 is target 1 with value 1.
      EXPECT_EQ(f[i].request.target, i % c.supplies) << c.board;
      EXPECT_EQ(f[i].request.address, 52) << c.board;
      EXPECT_EQ(f[i].request.value, i < c.supplies ? 0 : 1) << c.board;  // 0 = on
    }
    APIDisconnect(0);
    connected_.clear();
  }
}

TEST_F(PowerTest, EnableWritesOffOnlyForZeroAndTheSupplyReportsIt) {
  connect_board(5891);
  for (unsigned char enable : {0, 1, 2}) {
    EXPECT_TRUE(apiPower_SetEnabled(0, 2, enable));
    // 9 is neither valid answer, so an output left unwritten fails the check.
    unsigned char on = 9;
    EXPECT_EQ(apiPower_GetEnabled(0, 2, &on), 1);
    EXPECT_EQ(on, enable == 0 ? 0 : 1) << int(enable);
    EXPECT_EQ(with_model<QsfpModel>([](QsfpModel& m) { return m.supply_enabled(2); }), enable != 0);
  }
  // The register is inverted: enable 0 writes 1, while 1 and 2 both write 0.
  EXPECT_EQ(writes_to(2, 52), (std::vector<uint16_t>{1, 0, 0}));
  EXPECT_EQ(writes_to(2, 52).size() + 3, frames().size());  // plus one read of 62 each
  EXPECT_EQ(frames()[1].text, "read register 62 of target 2");
}

TEST_F(PowerTest, ReadingsFollowSettingAndEnableState) {
  connect_board(5891);
  bertsim::QsfpDdSettings s;
  s.current_a = 2.5;
  with_model<QsfpModel>([&](QsfpModel& m) { m.plug_qsfpdd(1, s); });
  ASSERT_TRUE(apiPower_SetVoltage(0, 1, 3.45));
  double volts = 0, tx = 0, rx = 0, amps = 0;
  EXPECT_EQ(apiPower_ReadVoltage(0, 1, &volts, &tx, &rx), 1);
  // 3.45 V is 883.2 steps of 1/256, so the reading is allowed one step of error.
  EXPECT_NEAR(volts, 3.45, 1.0 / 256);
  EXPECT_NEAR(tx, 3.45, 1.0 / 256);
  EXPECT_NEAR(rx, 3.45, 1.0 / 256);
  EXPECT_EQ(apiPower_ReadCurrent(0, 1, &amps), 1);
  EXPECT_NEAR(amps, 2.5, 1.0 / 256);
  EXPECT_EQ(texts().back(), "read register 54 of target 1");

  ASSERT_TRUE(apiPower_SetEnabled(0, 1, 0));
  // Drops the setup traffic, so the list below holds only this read. Switching the supply off does
  // not skip any of the three register reads.
  clear_log();
  EXPECT_EQ(apiPower_ReadVoltage(0, 1, &volts, &tx, &rx), 1);
  EXPECT_EQ(texts(), (std::vector<std::string>{"read register 55 of target 1",
                                               "read register 40 of target 1",
                                               "read register 41 of target 1"}));
  EXPECT_EQ(volts, 0.0);
  EXPECT_EQ(tx, 0.0);
  EXPECT_EQ(apiPower_ReadCurrent(0, 1, &amps), 1);
  EXPECT_EQ(amps, 0.0);
}

TEST_F(PowerTest, NoiseFrequencyAndAmplitude) {
  connect_board(5163);
  EXPECT_EQ(apiPower_SetNoiseFrequency_Amplitude(0, 100000.0, 7), 1);
  // The frequency is split into 16-bit halves, high word first: 100000 = 1 * 65536 + 34464. The
  // amplitude follows last.
  EXPECT_EQ(texts(), (std::vector<std::string>{"wrote 1 to register 58 of target 0",
                                               "wrote 34464 to register 59 of target 0",
                                               "wrote 7 to register 57 of target 0"}));
  with_model<QsfpModel>([&](QsfpModel&) {
    EXPECT_EQ(QsfpModel::noise_frequency(fw()), 100000u);
    EXPECT_EQ(QsfpModel::noise_amplitude(fw()), 7);
  });

  clear_log();
  EXPECT_EQ(apiPower_SetNoiseFrequency_Amplitude(0, 70000.9, 255), 1);  // truncated
  // The low word is 4464; rounding 70000.9 up would give 4465.
  EXPECT_EQ(writes_to(0, 59), (std::vector<uint16_t>{70000 - 65536}));

  clear_log();
  // 1e19 in either sign exceeds the signed 64-bit range, where a conversion from double is
  // undefined, so such values must be refused before any write.
  for (double bad : {std::nan(""), std::numeric_limits<double>::infinity(), -1e19, 1e19})
    EXPECT_EQ(apiPower_SetNoiseFrequency_Amplitude(0, bad, 1), 0) << bad;
  EXPECT_TRUE(frames().empty());
}

TEST_F(PowerTest, FilteringCapacitorIsInCircuitOnlyForOne) {
  connect_board(5163);
  for (unsigned char enable : {1, 0, 2}) {
    EXPECT_TRUE(apiPower_EnableNoiseFilteringCapacitor(0, enable));
    EXPECT_EQ(with_model<QsfpModel>([&](QsfpModel&) { return QsfpModel::filtering_capacitor_enabled(fw()); }),
              enable == 1);
  }
  // Inverted as well, with 0 meaning in circuit. Here 2 counts as off, whereas apiPower_SetEnabled
  // takes it as on.
  EXPECT_EQ(writes_to(0, 60), (std::vector<uint16_t>{0, 1, 1}));
}

TEST_F(PowerTest, NullPointersAreRefusedWithoutTraffic) {
  connect_board(5163);
  double d = 0;
  EXPECT_EQ(apiPower_GetEnabled(0, 0, nullptr), 0);
  EXPECT_EQ(apiPower_ReadCurrent(0, 0, nullptr), 0);
  // One null output is enough to refuse the whole read, even when the others are valid.
  EXPECT_EQ(apiPower_ReadVoltage(0, 0, &d, nullptr, &d), 0);
  EXPECT_EQ(apiPower_ReadVoltage(0, 0, &d, &d, nullptr), 0);
  EXPECT_FALSE(apiPower_SetSource(40, 0));  // index outside the table
  // The log is not cleared between the calls, so this one check covers all of them.
  EXPECT_TRUE(frames().empty());
}

}  // namespace
