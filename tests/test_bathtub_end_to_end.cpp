// Bathtubs and jitter end to end against the simulator's signal model: the RJ, DJ and
// total jitter a fit of the measured bathtub gives are those the simulated link was given,
// and the vertical bathtub's fit gives the noise and the eye height of the simulated rails.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bertkit/bertkit.h"
#include "sim/physics/link_state.h"
#include "support/sim_fixture.h"

namespace {

struct Link {
  double rate, rj, dj, amplitude = 200.0, noise = 4.0, density = 1.0;
};

class BathtubEndToEnd : public bktest::SimTest {
 protected:
  void start(const Link& link, uint16_t board = 5163) {
    auto profile = bertsim::profile_for(board);
    profile.line_rate = link.rate;
    use_profile(profile);
    use_ideal_model();  // the fits are checked against the ideal model's closed forms
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      for (int c = 0; c < 4; ++c) {
        auto& i = m.at(c).intrinsic;
        i.rj_ps = link.rj;
        i.dj_ps = link.dj;
        i.amplitude_mv = link.amplitude;
        i.noise_mv = link.noise;
        i.transition_density = link.density;
      }
      return 0;
    });
    connect(0);
    ASSERT_EQ(APISetPRBSPattern(0, 0, 3, 0, 0, 0), 1);
    ASSERT_EQ(APITXEnable(0, 0, 1), 1);
    ASSERT_EQ(APIRXEnable(0, 0, 1), 1);
  }
  // A horizontal bathtub of channel 0 and its fit: the caller keeps the 128 measured
  // points, as a host does, and hands them to the fit in zeroed 1024-entry arrays.
  bool horizontal_fit(double* dj, double* rj) {
    std::vector<double> ps(129), ber(129);
    if (APIGetBathTub(0, 0, ps.data(), ber.data()) != 1) return false;
    std::vector<double> x(1024, 0.0), b(1024, 0.0);
    std::copy(ps.begin(), ps.begin() + 128, x.begin());
    std::copy(ber.begin(), ber.begin() + 128, b.begin());
    if (APICalculateBathtubDualDirac(0, 0, x.data(), b.data()) != 1) return false;
    return APIReadRJDJ(0, 0, dj, rj) == 1;
  }
};

TEST_F(BathtubEndToEnd, HorizontalFitReturnsTheSimulatedJitter) {
  const Link links[] = {
      {10.3125, 1.5, 4.0}, {25.78125, 0.5, 6.0}, {5.0, 3.0, 10.0}, {10.3125, 0.8, 12.0}};
  for (const Link& l : links) {
    SCOPED_TRACE(::testing::Message() << l.rate << " Gbit/s, RJ " << l.rj << ", DJ " << l.dj);
    start(l);
    double dj = 0, rj = 0, tj = 0;
    ASSERT_TRUE(horizontal_fit(&dj, &rj));
    EXPECT_NEAR(rj, l.rj, 0.1 * l.rj);
    EXPECT_NEAR(dj, l.dj, 0.1 * l.dj);
    ASSERT_EQ(APICalculateJitter(0, 0, 1e-12, &tj), 1);
    const double expected_tj = l.dj + 14.069 * l.rj;
    EXPECT_NEAR(tj, expected_tj, 0.05 * expected_tj);
    double width = 0;
    ASSERT_EQ(APICalculateDeep_EyeWidth(0, 0, 1e-12, &width), 1);
    EXPECT_NEAR(width, 1000.0 / l.rate - tj, 1e-9);
    APIDisconnect(0);
    connected_.clear();
  }
}

TEST_F(BathtubEndToEnd, FullSweepOnAFreshConnectionIsFitted) {
  start({10.3125, 1.5, 4.0});
  std::vector<double> x(1024, 0.0), b(1024, 0.0);
  ASSERT_EQ(APIGetFullSweepBathTub(0, 0, 10, 0, 0, x.data(), b.data()), 1);
  ASSERT_EQ(APICalculateBathtubDualDirac(0, 0, x.data(), b.data()), 1);
  double dj = 0, rj = 0;
  ASSERT_EQ(APIReadRJDJ(0, 0, &dj, &rj), 1);
  EXPECT_NEAR(rj, 1.5, 0.15);
  EXPECT_NEAR(dj, 4.0, 0.8);  // the gate of 10 counts down to 4e-6 only
}

// The vertical scan covers offset codes 0..255 around the eye's vertical centre. Where the
// rails lie near the ends of that range the curve is a bathtub and the fit is taken.
TEST_F(BathtubEndToEnd, VerticalFitReturnsTheNoiseAndTheEyeHeight) {
  const Link links[] = {{10.3125, 0.5, 4.0, 340.0, 8.0},
                        {10.3125, 0.5, 4.0, 370.0, 6.0},
                        {10.3125, 0.5, 4.0, 330.0, 10.0}};
  for (const Link& l : links) {
    SCOPED_TRACE(::testing::Message() << "amplitude " << l.amplitude << " mV, noise " << l.noise);
    start(l);
    std::vector<double> x(1024, 0.0), b(1024, 0.0);
    ASSERT_EQ(APIGetVBathTub(0, 0, 64, x.data(), b.data()), 1);
    ASSERT_EQ(APICalculateVerticalBathtubDualDirac(0, 0, x.data(), b.data()), 1);
    double dj = 0, rj = 0, height = 0, closure = 0;
    ASSERT_EQ(APIReadVerticalRJDJ(0, 0, &dj, &rj), 1);
    EXPECT_NEAR(rj, l.noise, 0.1 * l.noise);
    ASSERT_EQ(APICalculateDeep_eyeHeight(0, 0, 1e-12, &height), 1);
    const double expected = l.amplitude - 14.069 * l.noise;
    EXPECT_NEAR(height, expected, 0.05 * expected);
    ASSERT_EQ(APICalculateVerticalJitter(0, 0, 1e-12, &closure), 1);
    EXPECT_NEAR(closure, dj + 14.069 * rj, 1e-9);
    APIDisconnect(0);
    connected_.clear();
  }
}

// Rails well inside the range leave a run of saturated points (BER 1) beyond each rail;
// the shape check counts their flat steps as rising, so the front end answers with the
// stored points. The fit it ran still reads the noise.
TEST_F(BathtubEndToEnd, VerticalBathtubWithSaturatedRailsIsNotTakenAsABathtub) {
  start({10.3125, 0.5, 4.0, 200.0, 4.0});
  std::vector<double> x(1024, 0.0), b(1024, 0.0);
  ASSERT_EQ(APIGetVBathTub(0, 0, 64, x.data(), b.data()), 1);
  const std::vector<double> measured(b.begin(), b.begin() + 255);
  EXPECT_EQ(APICalculateVerticalBathtubDualDirac(0, 0, x.data(), b.data()), 0);
  for (int i = 0; i < 255; ++i)
    EXPECT_EQ(b[static_cast<std::size_t>(i)], measured[static_cast<std::size_t>(i)]);
  double dj = 0, rj = 0, height = 0;
  ASSERT_EQ(APIReadVerticalRJDJ(0, 0, &dj, &rj), 1);
  EXPECT_NEAR(rj, 4.0, 0.4);
  // Without a valid model the height comes from the curve, which holds no BER below the
  // counts' floor of 1 / 25000.
  EXPECT_EQ(APICalculateDeep_eyeHeight(0, 0, 1e-12, &height), 0);
  EXPECT_EQ(height, -1.0);
  ASSERT_EQ(APICalculateDeep_eyeHeight(0, 0, 1e-4, &height), 1);
  EXPECT_NEAR(height, 200.0 - 2 * 3.719 * 4.0, 2 * 1.5);
}

}  // namespace

// On a 5793 whose channel 3 is redirected to target 2, the fit and the jitter of
// channel 3 read the bathtub its acquisition stored, not a slot it never filled.
TEST_F(BathtubEndToEnd, RedirectedChannelIsFittedFromItsOwnAcquisition) {
  auto profile = bertsim::profile_for(5793);
  profile.board_registers[33] = 12;  // RHX revision: channel 3 is served by target 2
  use_profile(profile);
  use_ideal_model();
  with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
    for (int c = 0; c < 4; ++c) {
      m.at(c).intrinsic.rj_ps = 1.5;
      m.at(c).intrinsic.dj_ps = 4.0;
    }
    return 0;
  });
  connect(0);
  int rev[4] = {};
  ASSERT_EQ(APICheckRHX_Revision(0, &rev[0], &rev[1], &rev[2], &rev[3]), 1);
  ASSERT_EQ(rev[1], 1) << "channel 3 is redirected";
  for (int ch : {2, 3}) {
    ASSERT_EQ(APISetPRBSPattern(0, ch, 3, 0, 0, 0), 1);
    ASSERT_EQ(APITXEnable(0, ch, 1), 1);
    ASSERT_EQ(APIRXEnable(0, ch, 1), 1);
  }
  std::vector<double> ps(129), ber(129);
  ASSERT_EQ(APIGetBathTub(0, 3, ps.data(), ber.data()), 1);
  std::vector<double> x(1024, 0.0), b(1024, 0.0);
  std::copy(ps.begin(), ps.begin() + 128, x.begin());
  std::copy(ber.begin(), ber.begin() + 128, b.begin());
  ASSERT_EQ(APICalculateBathtubDualDirac(0, 3, x.data(), b.data()), 1);
  double dj = 0, rj = 0, tj = 0;
  APIReadRJDJ(0, 3, &dj, &rj);
  EXPECT_NEAR(rj, 1.5, 0.15);
  EXPECT_NEAR(dj, 4.0, 0.4);
  ASSERT_EQ(APICalculateJitter(0, 3, 1e-12, &tj), 1);
  EXPECT_NEAR(tj, 4.0 + 14.069 * 1.5, 0.05 * (4.0 + 14.069 * 1.5));
  // At 1e-3 the jitter comes from the stored curve's crossings, as does the deep width.
  double measured = 0, width = 0;
  ASSERT_EQ(APICalculateJitter(0, 3, 1e-3, &measured), 1);
  EXPECT_NEAR(measured, 4.0 + 6.180 * 1.5, 2.0);
  ASSERT_EQ(APICalculateDeep_EyeWidth(0, 3, 1e-3, &width), 1);
  EXPECT_NEAR(width, 1000.0 / 10.3125 - measured, 2.0);
}
