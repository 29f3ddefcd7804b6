// The physical link through the library: what the exports set (CTLE, DFE, emphasis,
// pattern) and what the link is given (loss, SJ) change the eye as a real link does, and
// the measurements are the model's own prediction (sim/physics/stat_eye.h).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "bertkit/bertkit.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "support/channel_fixture.h"

namespace {

struct Opening {
  double width_ps = 0, height_mv = 0;
};

class PhysicalLink : public bktest::ChannelTest {
 protected:
  void start(double loss_db, int pattern = 3, uint16_t board = 5163) {
    connect_board(board);
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      m.at(0).intrinsic.channel_loss_db = loss_db;
      return 0;
    });
    bring_up(0, pattern);
  }
  // The fast diamond: the opening at 1e-6 in whole codes.
  Opening diamond() {
    Opening o;
    EXPECT_EQ(APIFastDiamond(0, 0, &o.width_ps, &o.height_mv), 1);
    return o;
  }
  bertsim::physics::LinkPrediction predicted() {
    return with_model<bertsim::ScanModel>([&](bertsim::ScanModel& s) { return *s.prediction(fw(), 0); });
  }
  void ctle(int code) { ASSERT_EQ(APIWriteEqualizerRegister(0, 0, 3, code), 1); }
  void dfe(int value) {
    ASSERT_EQ(apiDFEEnable(0, 0, 1), 1);
    ASSERT_EQ(APIDFESetValue(0, 0, value), 1);
  }
  void sj(double pp_ps, double hz) {
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      auto& s = m.at(0).stress;
      s.sj_on = pp_ps > 0, s.sj_pp_ps = pp_ps, s.sj_hz = hz;
      return 0;
    });
  }
};

constexpr double kCodePs = 1000 / 10.3125 / 129, kCodeMv = 1.5;

TEST_F(PhysicalLink, LossClosesTheEyeAndTheEqualisersReopenIt) {
  start(20.0);
  EXPECT_EQ(predicted().height_mv[0], 0.0) << "closed at 1e-3";
  EXPECT_EQ(diamond().height_mv, 0.0);
  ctle(12);  // 6 dB of peaking
  dfe(15);
  const auto p = predicted();
  const Opening d = diamond();
  EXPECT_GT(p.height_mv[0], 10.0);
  EXPECT_GT(p.width_ps[0], 40.0);
  // The diamond is the model's opening at 1e-6, rounded down to whole codes.
  EXPECT_EQ(d.height_mv, std::floor(p.height_mv[1] / kCodeMv + 1e-9) * kCodeMv);
  EXPECT_NEAR(d.width_ps, std::floor(p.width_ps[1] / kCodePs + 1e-9) * kCodePs, 1e-6);
}

// An eye scan through the library measures the model's opening at 1e-3, each edge within
// one code, on the default channel and on an equalised lossy one.
TEST_F(PhysicalLink, EyeScanMeasuresTheModelsOpening) {
  for (double loss : {bertsim::kDefaultChannelLossDb, 12.0}) {
    SCOPED_TRACE(loss);
    start(loss);
    if (loss > 10) {
      ctle(12);
      dfe(15);
    }
    const auto p = predicted();
    ASSERT_GT(p.height_mv[0], 50.0);
    std::vector<double> x(256 * 128), y(256 * 128), z(256 * 128);
    ASSERT_EQ(APIGetEye(0, 0, x.data(), y.data(), z.data()), 1);
    double left = 0, right = 0, bottom = 0, top = 0;
    ASSERT_EQ(APIGetEyeMeasurements(0, 0, 1e-3, &left, &right, &bottom, &top), 1);
    EXPECT_NEAR(right - left, p.width_ps[0], 2 * kCodePs);
    // The height is taken over the central band of phase codes 52-75: from the lowest
    // offset open in any of them to the first one above the centre closed in any. On a
    // diamond that is less than the centre's opening.
    const bertsim::physics::StatEye eye(with_model<bertsim::ScanModel>([&](auto&) { return bertsim::link_inputs(fw(), 0); }));
    int r0 = -1, t0 = -1;
    for (int r = 0; r < 256 && t0 < 0; ++r)
      for (int c = 52; c <= 75; ++c) {
        const double v = eye.ratio(eye.phase_index(c, 64), r);
        if (r0 < 0 && v < 1e-3) r0 = r;
        if (r >= 129 && v > 1e-3 && t0 < 0) t0 = r - 1;
      }
    EXPECT_LT((t0 - r0) * kCodeMv, p.height_mv[0] + kCodeMv);
    EXPECT_NEAR(top - bottom, (t0 - r0) * kCodeMv, kCodeMv);
    APIDisconnect(0);
  }
}

TEST_F(PhysicalLink, CtleSweepRisesToAnOptimumAndFallsPastIt) {
  start(12.0);
  std::vector<double> heights;
  for (int code = 0; code <= 30; code += 3) {
    ctle(code);
    heights.push_back(predicted().height_mv[1]);
  }
  const auto best = std::max_element(heights.begin(), heights.end());
  ASSERT_GT(*best, 20.0);
  EXPECT_LT(heights.front(), *best);
  EXPECT_LT(heights.back(), *best);
  for (auto it = heights.begin(); it != best; ++it) EXPECT_LE(*it, *(it + 1));
  for (auto it = best; it + 1 != heights.end(); ++it) EXPECT_GE(*it, *(it + 1));
}

TEST_F(PhysicalLink, PrbsSevenOpensWiderThanPrbsThirtyOneOnALossyChannel) {
  start(8.0, 0);  // PRBS7: runs of seven at most
  const auto seven = predicted();
  const Opening d7 = diamond();
  APISetPRBSPattern(0, 0, 4, 0, 0, 0);  // PRBS31 on both sides: longer runs charge the tail
  const auto long_runs = predicted();
  EXPECT_GT(seven.height_mv[1], long_runs.height_mv[1] + 5);
  EXPECT_GT(seven.width_ps[1], long_runs.width_ps[1]);
  EXPECT_GT(d7.height_mv, diamond().height_mv);
}

TEST_F(PhysicalLink, PostEmphasisCompensatesLoss) {
  start(12.0);
  EXPECT_EQ(predicted().height_mv[1], 0.0);
  double last = 0;
  for (int percent : {40, 70, 100}) {
    ASSERT_EQ(APIPostEmphasis(0, 0, percent), 1);
    const double h = predicted().height_mv[1];
    EXPECT_GE(h, last) << percent;
    last = h;
  }
  EXPECT_GT(last, 30.0);
}

TEST_F(PhysicalLink, SjAboveTheCdrBandwidthClosesTheEyeByItsAmplitude) {
  start(4.0);
  const double open = predicted().width_ps[1];
  sj(20.0, 100e6);  // 25 x the 4 MHz bandwidth: passes whole; at 1e-6 the sinusoid's
                    // extremes are rare enough to cost a little less than its amplitude
  EXPECT_NEAR(open - predicted().width_ps[1], 20.0, 2.0);
  sj(20.0, 40e3);  // a hundredth of it: tracked
  EXPECT_NEAR(predicted().width_ps[1], open, kCodePs);
  // A wider loop tracks more: at 1 MHz, bandwidth code 31 (8.25 MHz) leaves less than code 0.
  sj(20.0, 1e6);
  ASSERT_EQ(apiCDR_SetLBW(0, 0, 0), 1);
  const double narrow = predicted().width_ps[1];
  ASSERT_EQ(apiCDR_SetLBW(0, 0, 31), 1);
  EXPECT_GT(predicted().width_ps[1], narrow + 2);
}

}  // namespace
