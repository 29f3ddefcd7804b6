// Transmitter, stress and receiver settings at the wire, across board families, and the
// physical quantities they produce in the simulator's link state (the library's and the
// board's calibrations agree).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <mutex>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "signal/calibration_record.h"
#include "sim/physics/board_physics.h"
#include "sim/physics/link_state.h"
#include "support/channel_fixture.h"
#include "support/frame_log.h"

using namespace bktest;
namespace physics = bertsim::physics;

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

class SettingsTest : public ChannelTest {
 protected:
  // A board of `code` as the simulator profiles it, with target-0 registers over it.
  void board(uint16_t code, std::initializer_list<std::pair<int, uint16_t>> regs = {},
             double rate = 10.3125) {
    auto p = bertsim::profile_for(code);
    p.line_rate = rate;
    for (auto [address, value] : regs) p.board_registers[address] = value;
    use_profile(p);
    connect();
    clear_log();
  }
  bertsim::LinkState link(int t) {
    return with_model<bertsim::LinkStateModel>([&](auto& m) { return m.at(t); });
  }
  std::vector<Access> accesses() const { return register_accesses(frames()); }
  // The last register write of the log other than the board-memory window.
  Write last_setting() const {
    auto w = setting_writes();
    return w.empty() ? Write{-1, -1, 0} : w.back();
  }
};

// ---- transmitter ----

// With identity conversions installed the level is the code, so each row shows where a
// board sends its level and how the code is limited there.
TEST_F(SettingsTest, OutputLevelDestinationsAndLimits) {
  const struct {
    const char* what;
    uint16_t code;
    std::initializer_list<std::pair<int, uint16_t>> regs;
    int channel;
    double level;
    std::vector<Write> writes;  // setting writes, in order
  } cases[] = {
      {"general", 5163, {}, 1, 1234.9, {{1, 526, 1234}}},
      {"general saturates", 5163, {}, 0, 70000, {{0, 526, 65535}}},
      {"general negative", 5163, {}, 0, -20, {{0, 526, 0}}},
      {"modulator", 5452, {}, 1, 5000, {{1, 1032, 1}, {1, 1024, 4095}}},
      {"5793 ch3 redirect", 5793, {{33, 12}}, 3, 100, {{2, 1032, 1}, {2, 1024, 100}}},
      {"5793 ch2", 5793, {{33, 12}}, 2, 100, {{2, 526, 100}}},
      {"5816 equaliser saturates", 5816, {}, 1, 70.9, {{1, 543, 9}, {1, 544, 63}}},
      {"5816 EQL-HV 2", 5816, {{30, 5}}, 1, 70.9, {{1, 526, 70}}},
      {"5853 rev 3 equaliser", 5853, {}, 2, 30.5, {{2, 543, 9}, {2, 544, 30}}},
      {"5853 rev 0", 5853, {{30, 1}}, 2, 300, {{2, 526, 300}}},
      {"5853 rev 1 modulator", 5853, {{30, 1}, {32, 0xAA}}, 2, 300, {{2, 1032, 1}, {2, 1024, 300}}},
      {"5413 truncates", 5413, {}, 5, 123.7, {{5, 526, 123}}},
      {"5519 raw", 5519, {}, 1, 77.9, {{1, 526, 77}}},
      {"5126 driver", 5126, {}, 1, 640, {{1, 526, 640}}},
  };
  for (const auto& c : cases) {
    board(c.code, c.regs);
    ASSERT_EQ(APILoadDefaultCalibration(0), 1);
    clear_log();
    EXPECT_EQ(APIOutputLevel(0, c.channel, c.level), 1) << c.what;
    EXPECT_EQ(setting_writes(), c.writes) << c.what;
    EXPECT_EQ(item(c.channel, 9), c.level) << c.what;
  }
}

TEST_F(SettingsTest, OutputLevelTakesTheHighRateTableFromTheBoardsThreshold) {
  const struct { uint16_t code; double rate; bool high; } cases[] = {
      {5163, 19.99, false}, {5163, 20.0, true},  {5793, 18.59, false},
      {5793, 18.6, true},   {5853, 14.99, false}, {5853, 15.0, true}};
  for (const auto& c : cases) {
    board(c.code, {}, c.rate);
    // The two stored entries differ only in their constant term: 111 low, 222 high.
    const double low[5] = {0, 0, 0, 0, 111}, high[5] = {0, 0, 0, 0, 222};
    ASSERT_TRUE(APISaveCalibrationValues(0, 1, 1, low));
    ASSERT_TRUE(APISaveCalibrationValues(0, 1, 2, high));
    APILoadCalibrationValue(0);
    clear_log();
    APIOutputLevel(0, 1, 50);
    const uint16_t want = c.high ? 222 : 111;
    // 5853 with its profile's revision 3 evaluates c4 x^2 + c3 x + c2 = 0: step 0.
    const uint16_t got = last_setting().value;
    if (c.code == 5853) {
      EXPECT_EQ(got, 0) << c.rate;
    } else {
      EXPECT_EQ(got, want) << c.code << " " << c.rate;
    }
  }
}

TEST_F(SettingsTest, LevelTableEntriesGiveFiveLevels) {
  const double table[5] = {10, 20, 31, 40, 50};
  const struct { double level; uint16_t code; } cases[] = {{14.9, 0}, {15, 25}, {30, 50}, {45, 100}};
  board(5163);
  ASSERT_TRUE(APISaveCalibrationValues(0, 0, 1, table));
  APILoadCalibrationValue(0);
  for (const auto& c : cases) {
    APIOutputLevel(0, 0, c.level);
    EXPECT_EQ(last_setting(), (Write{0, 526, c.code})) << c.level;
  }
  // Board 5796 with clean-jitter revision 1 keeps its tables in the blocks of channels
  // 4..7, and takes the same midpoints as every other board.
  board(5796, {{31, 0}, {32, 0xAA}});
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    for (int k = 0; k < 5; ++k) fw().set_memory_double(768 + 1792 * 4 + 40 + 8 * k, table[k]);
  }
  APILoadCalibrationValue(0);
  for (const auto& c : cases) {
    APIOutputLevel(0, 4, c.level);
    EXPECT_EQ(last_setting(), (Write{4, 1024, c.code})) << c.level;
  }
}

TEST_F(SettingsTest, EmphasisRangesAndTargets) {
  const struct { uint16_t code; int channel, value, result; std::vector<Write> writes; } cases[] = {
      {5126, 0, 101, 0, {}},
      {5126, 0, -1, 0, {}},
      {5163, 1, 100, 1, {{1, 524, 100}}},
      {5519, 1, -1000, 1, {{1, 524, 64536}}},
      {5519, 1, 1001, 0, {}},
      {5793, 3, 40, 1, {{2, 524, 40}}},
  };
  for (const auto& c : cases) {
    board(c.code, c.code == 5793 ? std::initializer_list<std::pair<int, uint16_t>>{{33, 12}}
                                 : std::initializer_list<std::pair<int, uint16_t>>{});
    EXPECT_EQ(APIPreEmphasis(0, c.channel, c.value), c.result) << c.code << " " << c.value;
    EXPECT_EQ(setting_writes(), c.writes) << c.code << " " << c.value;
    if (c.result == 0) {
      EXPECT_TRUE(frames().empty());
    }
  }
  board(5163);
  EXPECT_EQ(APIPostEmphasis(0, 2, 7), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{2, 525, 7}}));
  EXPECT_EQ(item(2, 15), 7.0);
}

TEST_F(SettingsTest, DriverMainTapPeakingAndAttenuator) {
  board(5208);
  EXPECT_EQ(APICML_OutputDriver(0, 1, 2.7), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 552, 150}}));
  EXPECT_EQ(item(1, 36), 2.7);
  board(5163);
  EXPECT_EQ(APICML_OutputDriver(0, 1, 2.7), 0);  // no driver: recorded, nothing set
  EXPECT_TRUE(setting_writes().empty());
  EXPECT_EQ(item(1, 36), 2.7);
  EXPECT_EQ(APIMainTap(0, 2, 80), 1);
  EXPECT_EQ(last_setting(), (Write{2, 552, 80}));
  board(5519);
  EXPECT_EQ(APIMainTap(0, 2, 80), 1);
  EXPECT_EQ(last_setting(), (Write{2, 554, 80}));
  EXPECT_EQ(APIVPeakEnable(0, 3, 6), 7);  // value | 1 on success
  EXPECT_EQ(last_setting(), (Write{3, 556, 6}));
  EXPECT_EQ(item(3, 51), 6.0);
  EXPECT_NEAR(APISetAttenuator(0, 1, 6), 1.99526, 1e-5);
  board(5968, {{57, 0x40}});  // channel 1 mirrored onto channel 0
  EXPECT_NEAR(APISetAttenuator(0, 1, -6), 0.501187, 1e-6);
  EXPECT_TRUE(frames().empty());
}

// A failed write is a failure, whatever the value or register number.
TEST_F(SettingsTest, FailedWritesAreNotReportedAsSuccess) {
  board(5163);
  server().inject({bertsim::Fault::Kind::CloseConnection});
  EXPECT_EQ(APIVPeakEnable(0, 1, 6), 0);
  EXPECT_EQ(APIWriteEqualizerRegister(0, 1, 9, 20), 0);
  int v = -1;
  EXPECT_EQ(APIReadEqualizerRegister(0, 1, 9, &v), 0);
  EXPECT_EQ(v, -1);
  EXPECT_EQ(APIEnableDynamicStressers(0, 1, 2, 3, 1), 0);
  const double values[5] = {1, 2, 3, 4, 5};
  EXPECT_FALSE(APISaveCalibrationValues(0, 0, 1, values));
}

// Not-a-number and infinite physical arguments fail with nothing sent or recorded.
TEST_F(SettingsTest, NonFinitePhysicalArgumentsFailWithNoTraffic) {
  board(5487, {{33, 12}, {30, 1}});
  for (double bad : {kNaN, kInf, -kInf}) {
    EXPECT_EQ(APIOutputLevel(0, 0, bad), 0);
    EXPECT_EQ(APIQV527wHVAmpltiude(0, 100, bad, 1), 0);
    EXPECT_EQ(APICML_OutputDriver(0, 0, bad), 0);
    EXPECT_EQ(APISetAttenuator(0, 0, bad), 0.0);
    EXPECT_EQ(APISetPMFrequency(0, 0, bad), 0);
    EXPECT_EQ(APISetFMFrequency(0, bad), 0);
    EXPECT_EQ(APIPMSJAmplitude(0, 0, bad), 0);
    EXPECT_EQ(APIPMRJAmplitude(0, 0, bad), 0);
    EXPECT_EQ(APIAMRJAmplitude(0, 0, bad), 0);
    APISetFMAmplitude(0, bad);
    EXPECT_EQ(APIPhaseSkew(0, 0, bad), 0);
    EXPECT_EQ(APISkewCalibration(0, 0, 1, bad), 0.0);
    EXPECT_TRUE(frames().empty()) << bad;
  }
}

// ---- stress ----

TEST_F(SettingsTest, StressRegisterSequences) {
  board(5452);
  EXPECT_EQ(APISetPMFrequency(0, 1, 25), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 1026, 381}, {1, 1027, 30784}}));
  EXPECT_EQ(item(1, 22), 25.0);
  clear_log();
  EXPECT_EQ(APISetPMFrequency(0, 1, 100.01), 0);
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(APIAMRJAmplitude(0, 2, 0), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{2, 1036, 1}}));
  EXPECT_EQ(item(2, 25), 0.0);
  clear_log();
  EXPECT_EQ(APIAMRJAmplitude(0, 2, 4095.5), 0);
  EXPECT_TRUE(frames().empty());
  for (int on : {0, 1}) {
    APIWriteStatusToEEProm(0, 1, 24, 77);
    APIPMRJEnable(0, 1, on);
    EXPECT_EQ(item(1, 24), 0.0);
  }
  clear_log();
  EXPECT_EQ(APIEnableDynamicStressers(0, 4, 5, 6, 5), 5);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{0, 548, 4}, {0, 545, 5}, {0, 549, 6}}));
  clear_log();
  EXPECT_EQ(APIEnableDynamicStressers(0, 4, 5, 6, 1), 1);
  EXPECT_EQ(last_setting(), (Write{0, 770, 3}));
  clear_log();
  // A raw BUJ amplitude is recorded on its own channel.
  EXPECT_EQ(APISetBUJamplitude(0, 2, 300, 1), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{2, 1051, 300}}));
  EXPECT_EQ(item(2, 42), 300.0);
  EXPECT_EQ(APISetBUJfreq(0, 2, 3), 1);
  EXPECT_EQ(item(0, 43), 3.0);  // the BUJ frequency's item is channel 0's
}

TEST_F(SettingsTest, FixedSjCodeTableOfTheWideJitterBoard) {
  board(5487, {{33, 12}});
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().set_reg(1, 29, 0xFACE);
  }
  const struct { double x; uint16_t code; } cases[] = {{2800, 1704}, {2500, 1502}, {3000, 1955}};
  for (const auto& c : cases) {
    EXPECT_EQ(APIPMSJAmplitude(0, 1, c.x), 1);
    EXPECT_EQ(last_setting(), (Write{1, 1028, c.code})) << c.x;
    EXPECT_EQ(item(1, 23), c.x);
  }
  EXPECT_EQ(APISetPMFrequency(0, 1, 450), 1);  // the wide PM range
  EXPECT_EQ(APIGetSkewOptimizedValue(0), 0.22);
}

// ---- receiver ----

TEST_F(SettingsTest, ReceiverRegisterSequences) {
  board(5163);
  EXPECT_EQ(apiDFEEnable(0, 2, 0), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{2, 541, 1}, {2, 541, 0}}));
  EXPECT_EQ(item(2, 17), 15.0);
  clear_log();
  EXPECT_EQ(APIDFESetValue(0, 2, 9), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{2, 542, 9}}));
  EXPECT_EQ(item(2, 17), 9.0);
  clear_log();
  EXPECT_EQ(apiCDR_SetLBW(0, 1, 40), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{4, 545, 31}, {5, 545, 31}, {6, 545, 31}, {7, 545, 31}}));
  int bw = -1;
  EXPECT_EQ(apiCDR_GetLBW(0, 1, &bw), 1);
  EXPECT_EQ(bw, 31);
  EXPECT_EQ(apiCDR_SetLBW(0, 4, 1), 0);  // targets 16-19 do not exist
  clear_log();
  EXPECT_EQ(APIWriteEqualizerRegister(0, 2, 9, 21), 1);  // the write's own result, not 9 | 1
  int v = 0;
  EXPECT_EQ(APIReadEqualizerRegister(0, 2, 9, &v), 1);
  EXPECT_EQ(v, 21);
  EXPECT_EQ(accesses(), (std::vector<Access>{W(2, 543, 9), W(2, 544, 21), W(2, 543, 9), R(2, 544)}));
  clear_log();
  EXPECT_EQ(APIPhaseSkew(0, 1, -3.7), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 1029, 65533}}));
  EXPECT_EQ(item(1, 21), -3.7);
}

TEST_F(SettingsTest, SkewConversionAtTheChannelsRate) {
  board(5163, {}, 10.0);
  bertkit::CalibrationRecord r{};
  r.FillCalibrationDefaults();
  EXPECT_DOUBLE_EQ(APISkewCalibration(0, 1, 1, 0.5),
                   bertkit::cal::SkewPolynomial(r.SkewPoly, 1, true, false, 50.0));
  board(5163, {}, 25.0);
  EXPECT_DOUBLE_EQ(APISkewCalibration(0, 1, 0, 700),
                   bertkit::cal::SkewPolynomial(r.SkewPoly, 1, false, true, 700) / 40.0);
  board(5163, {}, 0.0);
  EXPECT_EQ(APISkewCalibration(0, 1, 1, 0.5), 0.0);  // no rate, no unit interval
  EXPECT_TRUE(frames().empty());
}

// ---- persistence ----

TEST_F(SettingsTest, SavesWriteTheirAddresses) {
  const double values[70] = {1, 2, 3, 4, 5, 6};
  auto written = [&] {
    std::vector<int> addresses;  // board-memory addresses of the bytes written, target 0/1
    int window = 0;
    for (const auto& f : frames())
      if (f.request.kind == bertsim::FrameKind::RegisterWrite && f.request.target <= 1) {
        if (f.request.address == 10) window = f.request.value + (f.request.target == 1 ? 0x10000 : 0);
        if (f.request.address == 11) addresses.push_back(window);
      }
    return addresses;
  };
  const struct { uint16_t code; int channel, table; int first, bytes; } cases[] = {
      {5126, 1, 3, 5536, 40}, {5163, 2, 1, 4392, 40}, {5163, 2, 2, 4432, 40},
      {5519, 1, 2, 768 + 1792 + 48 + 96, 48}, {5891, 1, 1, 20480 + 1792 + 40, 40},
      {5208, 1, 2, 20520 + 1280 + 96, 48}};
  for (const auto& c : cases) {
    if (c.code == 5208) board(5208, {{14, 3}});  // the cubic driver layout
    else board(c.code);
    EXPECT_TRUE(APISaveCalibrationValues(0, c.channel, c.table, values)) << c.code;
    const auto a = written();
    ASSERT_EQ(a.size(), static_cast<std::size_t>(c.bytes)) << c.code;
    EXPECT_EQ(a.front(), c.first) << c.code;
    EXPECT_EQ(a.back(), c.first + c.bytes - 1) << c.code;
  }
  board(5163);
  EXPECT_FALSE(APISaveCalibrationValues(0, 1, 3, values));  // no such table
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(APISaveSJCalibrationValues(0, 1, 2.0, values));
  auto a = written();
  ASSERT_EQ(a.size(), 8u + 70 * 8);
  EXPECT_EQ(a[0], 0x4FD6);
  EXPECT_EQ(a[8], 0x5300);
  clear_log();
  EXPECT_EQ(APISaveBUJCalibrationValues(0, 1, 2.0, values), 1);
  a = written();
  EXPECT_EQ(a[0], 0x10FCE + 8);
  EXPECT_EQ(a[8], 0x11000 + 768);
  EXPECT_EQ(a.size(), 8u + 35 * 8);
}

TEST_F(SettingsTest, ReadBackAndDefaults) {
  board(5796, {{31, 0}, {32, 0xAA}});  // clean-jitter revision 1: channels 4..7
  std::vector<double> values(40, -1);
  EXPECT_EQ(APIReadCalibrationValues(0, values.data(), nullptr, nullptr), 1);
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    for (int c = 0; c < 4; ++c)
      for (int k = 0; k < 10; ++k)
        EXPECT_EQ(values[10 * c + k], fw().memory_double(768 + 1792 * (4 + c) + 40 + 8 * k));
  }
  board(5208, {{14, 3}});
  EXPECT_EQ(APILoadDefaultCalibration(0), 1);
  std::vector<double> rows(4 * 48, -1);
  APIReadCalibrationValues(0, rows.data(), nullptr, nullptr);
  for (int k = 0; k < 48; ++k) EXPECT_EQ(rows[48 + k], k % 6 == 2 ? 1.0 : 0.0) << k;
  // 61Mrv2 revision 2 evaluates c4 x^2 + c3 x + c2: its identity sets c3.
  board(5853, {{31, 0}});
  APILoadDefaultCalibration(0);
  clear_log();
  APIOutputLevel(0, 1, 25);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 543, 9}, {1, 544, 25}}));
}

// ---- the physical result: library calibration in, simulator physics out ----

TEST_F(SettingsTest, OutputLevelArrivesAsTheSameSwing) {
  const struct { uint16_t code; std::initializer_list<std::pair<int, uint16_t>> regs; double rate; int channel; double tolerance; } cases[] = {
      {5163, {}, 10.3125, 1, 0.5},  {5163, {}, 25.78125, 2, 0.5}, {5452, {}, 10.3125, 3, 0.5},
      {5968, {}, 10.3125, 1, 0.5},  {5126, {}, 10.3125, 1, 0.5},  {5891, {}, 10.3125, 9, 1.0},
      {5853, {}, 10.3125, 2, 14.0}};  // the equaliser amplifier's step is 14 mV
  for (const auto& c : cases) {
    board(c.code, c.regs, c.rate);
    APICML_OutputDriver(0, c.channel, 0);  // driver boards: setting 50 (others record only)
    for (double mv : {200.0, 480.0, 900.0}) {
      ASSERT_EQ(APIOutputLevel(0, c.channel, mv), 1);
      EXPECT_NEAR(link(c.channel).tx.amplitude_mv, mv, c.tolerance) << c.code << " " << mv;
    }
  }
  board(5126);
  APICML_OutputDriver(0, 1, 3);  // driver setting 200: another calibrated row
  APIOutputLevel(0, 1, 480);
  EXPECT_NEAR(link(1).tx.amplitude_mv, 480, 0.5);
  APIPreEmphasis(0, 1, 50);
  EXPECT_NEAR(link(1).tx.pre_emphasis_db, physics::emphasis_db(5126, 50), 1e-12);
}

TEST_F(SettingsTest, CalibratedStressArrivesAsTheSameJitter) {
  board(5452);
  double pairs[20];
  ASSERT_EQ(APIOptimizedSJ(0, 1, pairs), 2);
  ASSERT_EQ(APIOptimizedPMRJ(0, 1, pairs), 2);
  ASSERT_EQ(APIOptimizedBUJ(0, 1, pairs), 2);
  EXPECT_DOUBLE_EQ(pairs[1], physics::buj_band_hz(0) / 1e6);
  for (double mhz : {2.0, 25.0, 80.0}) {
    APISetPMFrequency(0, 1, mhz);
    const int band = physics::pm_band(mhz, false);
    APIPMSJAmplitude(0, 1, 12.5);
    EXPECT_NEAR(link(1).stress.sj_pp_ps, 12.5, 1.0 / physics::sj_codes_per_ps(1, band)) << mhz;
    EXPECT_EQ(link(1).stress.sj_hz, mhz * 1e6);
    APIPMRJEnable(0, 1, 1);
    APIPMRJAmplitude(0, 1, 1.7);
    EXPECT_NEAR(link(1).stress.rj_rms_ps, 1.7, 1.0 / physics::pmrj_codes_per_ps(1, band)) << mhz;
  }
  for (int band = 0; band < 5; ++band) {
    APISetBUJfreq(0, 1, band);
    APIEnableBUJ(0, 1, 1);
    APISetBUJamplitude(0, 1, 30, band);
    EXPECT_NEAR(link(1).stress.buj_pp_ps, 30.0, 1.0 / physics::buj_codes_per_ps(1, band)) << band;
    EXPECT_TRUE(link(1).stress.buj_on);
  }
  // Codes beyond the 12-bit amplitude registers saturate there, whatever the polynomial.
  clear_log();
  APIPMSJAmplitude(0, 1, 1e12);
  EXPECT_EQ(last_setting(), (Write{1, 1028, 4095}));
  APIPMSJAmplitude(0, 1, -1e12);
  EXPECT_EQ(last_setting(), (Write{1, 1028, 0}));
  APISetBUJamplitude(0, 1, 2000000000, 1);
  EXPECT_EQ(last_setting(), (Write{1, 1051, 4095}));
  clear_log();
  EXPECT_EQ(APISetFMFrequency(0, 1e9), 1);  // 1e15 Hz: beyond 32 bits, the largest
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{0, 1038, 65535}, {0, 1039, 65535}}));
  EXPECT_EQ(APIUnOptimizedSJ(0, 1), 1);
  APIPMSJAmplitude(0, 1, 400);  // raw again: the code itself
  EXPECT_EQ(last_setting(), (Write{1, 1028, 400}));
}

TEST_F(SettingsTest, CalibratedFmArrivesAsTheSameDeviation) {
  board(5487, {{33, 12}, {30, 1}});
  double pairs[14];
  ASSERT_EQ(APIEnableFMFrequencyCalibration(0, pairs), 1);
  APISetFMFrequency(0, 0.3);
  APIEnable_DisableFM(0, 1);
  APISetFMAmplitude(0, 2.5);
  EXPECT_EQ(link(0).stress.fm_hz, 300000.0);
  EXPECT_TRUE(link(0).stress.fm_on);
  EXPECT_NEAR(link(3).stress.fm_ppm, 2.5, 1.0 / physics::fm_codes_per_ppm(physics::fm_band(0.3)));
}

TEST_F(SettingsTest, ReceiverSettingsArriveInTheLinkState) {
  board(5163, {}, 10.0);
  apiDFEEnable(0, 2, 1);
  APIDFESetValue(0, 2, 11);
  apiCDR_SetLBW(0, 0, 12);
  APIWriteEqualizerRegister(0, 2, 3, 9);
  EXPECT_TRUE(link(2).rx.dfe_on);
  EXPECT_EQ(link(2).rx.dfe_value, 11);
  EXPECT_DOUBLE_EQ(link(2).rx.cdr_bandwidth_mhz, physics::cdr_bandwidth_mhz(12));
  EXPECT_DOUBLE_EQ(link(2).rx.ctle_db, 4.5);
  // A skew in UI converted by the library, sent, and measured by the board, in ps: the
  // board's delay is what the library reads the code as, and the requested skew to within
  // the round trip of the default skew curves (about a picosecond).
  const double code = APISkewCalibration(0, 2, 1, 0.25);
  APIPhaseSkew(0, 2, code);
  EXPECT_NEAR(link(2).rx.skew_ps, APISkewCalibration(0, 2, 0, std::trunc(code)) * 100.0, 1e-9);
  EXPECT_NEAR(link(2).rx.skew_ps, 25.0, 1.5);
}

}  // namespace

// A stress or FM calibration whose board-memory read fails changes nothing: the caller's
// pairs, the optimised flag and the tables stay as they were, and the call returns 0.
TEST_F(SettingsTest, FailedCalibrationLoadLeavesTheStateAsItWas) {
  board(5452);
  bertkit_set_timeout(0, 100);
  using bertsim::FrameKind;
  using bertsim::Request;
  const struct {
    const char* name;
    int nth;  // the read that fails: 0 the header, later ones a band's entries
    FrameKind kind;
    std::function<int(double*)> load;
  } cases[] = {
      {"SJ header", 0, FrameKind::MemoryBlock, [](double* p) { return APIOptimizedSJ(0, 1, p); }},
      {"SJ band 6", 7, FrameKind::MemoryBlock, [](double* p) { return APIOptimizedSJ(0, 1, p); }},
      {"PMRJ band 9", 10, FrameKind::MemoryBlock, [](double* p) { return APIOptimizedPMRJ(0, 1, p); }},
      {"BUJ entry byte", 40, FrameKind::RegisterRead, [](double* p) { return APIOptimizedBUJ(0, 1, p); }},
  };
  for (const auto& c : cases) {
    double pairs[20];
    std::fill(std::begin(pairs), std::end(pairs), -7.0);
    auto seen = std::make_shared<int>(0);
    server().inject({bertsim::Fault::Kind::NoReply},
                    [seen, c](const Request& r) { return r.kind == c.kind && (*seen)++ == c.nth; });
    EXPECT_EQ(c.load(pairs), 0) << c.name;
    server().clear_faults();
    for (double p : pairs) EXPECT_EQ(p, -7.0) << c.name;
  }
  // The SJ flag stayed clear: the amplitude is still the raw code.
  clear_log();
  APIPMSJAmplitude(0, 1, 400);
  EXPECT_EQ(last_setting(), (Write{1, 1028, 400}));
  // Loaded once, a failed reload keeps the calibrated conversion in force.
  double pairs[20];
  ASSERT_EQ(APIOptimizedSJ(0, 1, pairs), 2);
  APISetPMFrequency(0, 1, 25.0);
  APIPMSJAmplitude(0, 1, 12.5);
  const double calibrated = link(1).stress.sj_pp_ps;
  server().inject({bertsim::Fault::Kind::NoReply},
                  [](const Request& r) { return r.kind == FrameKind::MemoryBlock; });
  EXPECT_EQ(APIOptimizedSJ(0, 1, pairs), 0);
  server().clear_faults();
  APIPMSJAmplitude(0, 1, 12.5);
  EXPECT_EQ(link(1).stress.sj_pp_ps, calibrated);

  board(5487, {{33, 12}, {30, 1}});
  bertkit_set_timeout(0, 100);
  double fm[14];
  server().inject({bertsim::Fault::Kind::NoReply},
                  [](const Request& r) { return r.kind == FrameKind::MemoryBlock; });
  EXPECT_EQ(APIEnableFMFrequencyCalibration(0, fm), 0);
  server().clear_faults();
  ASSERT_EQ(APIEnableFMFrequencyCalibration(0, fm), 1);
  bertkit_set_timeout(0, 0);
}
