// The simulated board's characteristics, its factory calibration and the link state its
// settings registers produce (simulator only; the library's side is in test_settings).
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <set>

#include "sim/board_profiles.h"
#include "sim/physics/board_physics.h"
#include "sim/firmware/instrument.h"
#include "sim/physics/link_state.h"
#include "sim/firmware/settings_model.h"

namespace {

using namespace bertsim;

double quartic(const Firmware& fw, uint32_t at, double x) {
  double v = 0;
  for (int i = 0; i < 5; ++i) v = v * x + fw.memory_double(at + 8u * static_cast<uint32_t>(i));
  return v;
}
double quadratic(const Firmware& fw, uint32_t at, double x) {
  double v = 0;
  for (int i = 0; i < 3; ++i) v = v * x + fw.memory_double(at + 8u * static_cast<uint32_t>(i));
  return v;
}

const LinkState& link(Firmware& fw, int t) { return fw.find<LinkStateModel>()->at(t); }

// A level converted with the stored calibration and sent as a code comes out of the link
// state as the same swing, to within the calibration's resolution (one code).
TEST(BoardPhysics, StoredOutputCalibrationInvertsTheOutputStage) {
  const struct { uint16_t board; int channel; bool quad; uint32_t register_; } cases[] = {
      {5163, 0, false, 526}, {5163, 3, false, 526}, {5452, 2, false, 1024},
      {5968, 1, true, 526},  {5388, 6, false, 526}};
  for (const auto& c : cases) {
    auto fw = make_instrument(profile_for(c.board));
    const uint32_t at = 768u + 1792u * static_cast<uint32_t>(c.channel) + 40u;
    for (double mv : {150.0, 400.0, 777.7, 1100.0}) {
      const double code = c.quad ? quadratic(*fw, at, mv) : quartic(*fw, at, mv);
      fw->write_register(c.channel, static_cast<int>(c.register_), static_cast<uint16_t>(code));
      const double slope = physics::output_curve(c.channel, false).c1 * 0.3;
      EXPECT_NEAR(link(*fw, c.channel).tx.amplitude_mv, mv, 1.0 / slope)
          << c.board << " ch" << c.channel << " " << mv;
      EXPECT_TRUE(link(*fw, c.channel).tx.level_from_wire);
    }
  }
}

TEST(BoardPhysics, StressCodesBecomeJitter) {
  auto fw = make_instrument(profile_for(5452));
  // 25 MHz SJ (band 4) of 1000 codes on channel 1.
  fw->write_register(1, 1026, 381);
  fw->write_register(1, 1027, 30784);
  fw->write_register(1, 1028, 1000);
  const StressState& s = link(*fw, 1).stress;
  EXPECT_TRUE(s.sj_on);
  EXPECT_DOUBLE_EQ(s.sj_hz, 25e6);
  EXPECT_DOUBLE_EQ(s.sj_pp_ps, 1000 / physics::sj_codes_per_ps(1, 4));
  // The stored SJ entry of that channel and band holds the same gain.
  EXPECT_DOUBLE_EQ(fw->memory_double(0x5000 + 768 + 56 * 4 + 24), physics::sj_codes_per_ps(1, 4));
  EXPECT_DOUBLE_EQ(fw->memory_double(0x4FCE + 8), 2.0);
  fw->write_register(1, 1031, 800);
  EXPECT_FALSE(s.rj_on);  // not enabled yet
  fw->write_register(1, 1030, 1);
  EXPECT_TRUE(s.rj_on);
  EXPECT_DOUBLE_EQ(s.rj_rms_ps, 800 / physics::pmrj_codes_per_ps(1, 4));
  fw->write_register(1, 1050, 2);
  fw->write_register(1, 1051, 300);
  fw->write_register(1, 1049, 1);
  EXPECT_TRUE(s.buj_on);
  EXPECT_DOUBLE_EQ(s.buj_pp_ps, 300 / physics::buj_codes_per_ps(1, 2));
  EXPECT_DOUBLE_EQ(s.buj_hz, physics::buj_band_hz(2));
  fw->write_register(1, 1028, 0);
  EXPECT_FALSE(s.sj_on);
}

TEST(BoardPhysics, ReceiverAndEqualiser) {
  auto fw = make_instrument(profile_for(5853));
  fw->write_register(2, 543, 9);
  fw->write_register(2, 544, 20);
  EXPECT_DOUBLE_EQ(link(*fw, 2).tx.amplitude_mv, physics::equaliser_amplifier_mv(20));
  fw->write_register(2, 543, 3);
  fw->write_register(2, 544, 8);
  EXPECT_DOUBLE_EQ(link(*fw, 2).rx.ctle_db, 4.0);
  fw->write_register(2, 543, 9);
  EXPECT_EQ(fw->read_register(2, 544), 20);  // the window reads the equaliser back
  fw->write_register(2, 545, 31);
  EXPECT_DOUBLE_EQ(link(*fw, 2).rx.cdr_bandwidth_mhz, physics::cdr_bandwidth_mhz(31));
  fw->write_register(2, 541, 1);
  fw->write_register(2, 542, 7);
  EXPECT_TRUE(link(*fw, 2).rx.dfe_on);
  EXPECT_EQ(link(*fw, 2).rx.dfe_value, 7);
}

TEST(BoardPhysics, BoardsWithoutStressKeepTheirMemory) {
  auto fw = make_instrument(profile_for(5891));
  EXPECT_EQ(fw->memory_double(0x4FCE), 0.0);
  // 5891 keeps its level table high and sends levels in mV.
  EXPECT_EQ(physics::level_form(5891), physics::LevelForm::Millivolts);
  fw->write_register(5, 526, 640);
  EXPECT_DOUBLE_EQ(link(*fw, 5).tx.amplitude_mv, 640.0);
}

}  // namespace

// The simulator's board table: one row per code, and the typical profile of each board
// is its row's identity.
TEST(SimBoardTable, OneRowPerCodeAndProfilesFollowTheRows) {
  std::set<int> codes;
  for (const bertsim::BoardRow& r : bertsim::board_rows()) {
    EXPECT_TRUE(codes.insert(r.code).second) << r.code;
    const bertsim::BoardProfile p = bertsim::profile_for(r.code);
    for (const auto& [address, value] : r.registers) EXPECT_EQ(p.board_registers.at(address), value) << r.code;
    EXPECT_EQ(p.sub_boards.size(), r.sub_boards ? 4u : 0u) << r.code;
    EXPECT_EQ(&bertsim::board_row(r.code), &r);
  }
  EXPECT_EQ(codes.size(), 23u);
  EXPECT_EQ(bertsim::board_row(1234).code, 0);  // not a board: the plain row
  EXPECT_EQ(bertsim::board_row(1234).channels, 4);
}
