// The physical link as a user meets it: `bertkit rx` sets the receiver's equalisers and
// `bertkit eye` measures what they do to a lossy channel's eye, against the model's own
// prediction (sim/physics/stat_eye.h).
#include <nlohmann/json.hpp>

#include "bertkit/bertkit.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "support/cli_sim_fixture.h"

using nlohmann::json;

namespace {

constexpr double kCodePs = 1000 / 10.3125 / 129, kCodeMv = 1.5;

class CliPhysicalLink : public bktest::CliSimTest {
 protected:
  CliPhysicalLink() : CliSimTest("cli-physical-link") {}
  // Channel 0 sends and receives PRBS23 over `loss_db` of channel loss.
  void start(double loss_db, double rj_ps = 0.5) {
    ASSERT_EQ(APIConnect(0, address_.c_str()), 1);
    APISetPRBSPattern(0, 0, 3, 0, 0, 0);
    APITXEnable(0, 0, 1);
    APIRXEnable(0, 0, 1);
    APIDisconnect(0);
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      m.at(0).intrinsic.channel_loss_db = loss_db;
      m.at(0).intrinsic.rj_ps = rj_ps;
      return 0;
    });
  }
  // The model's prediction of the link as it stands; building it fills the simulator's
  // cache, so the command's scan does not wait for the engine.
  bertsim::physics::LinkPrediction predicted() {
    return with_model<bertsim::ScanModel>([&](bertsim::ScanModel& s) { return *s.prediction(fw(), 0); });
  }
};

TEST_F(CliPhysicalLink, RxEqualisersReopenTheEyeOfALossyChannel) {
  start(16.0);
  EXPECT_EQ(predicted().height_mv[0], 0.0) << "closed at 1e-3 with the equalisers off";
  const auto closed = run({"eye", "0", "--json"});
  EXPECT_EQ(closed.code, 1) << closed.err;
  EXPECT_NE(closed.err.find("no eye is open on channel 0"), std::string::npos) << closed.err;

  const auto rx = run({"rx", "0", "--ctle", "8", "--dfe", "15"});  // 4 dB of peaking, near the best
  ASSERT_EQ(rx.code, 0) << rx.err;
  const auto p = predicted();
  ASSERT_GT(p.height_mv[1], 20.0);
  const auto open = run({"eye", "0", "--json"});
  ASSERT_EQ(open.code, 0) << open.err;
  const json j = json::parse(open.out);
  // The opening at 1e-3: the model's width, each edge within one code; the height, taken
  // over the opening's central band of phase codes, at most the centre's on a diamond.
  EXPECT_NEAR(j["opening"]["width_ps"].get<double>(), p.width_ps[0], 2 * kCodePs);
  EXPECT_GT(j["opening"]["height_mv"].get<double>(), 0.5 * p.height_mv[0]);
  EXPECT_LE(j["opening"]["height_mv"].get<double>(), p.height_mv[0] + kCodeMv);
  // The fast diamond: the model's opening at 1e-6, in whole codes.
  EXPECT_NEAR(j["fast_diamond"]["height_mv"].get<double>(), std::floor(p.height_mv[1] / kCodeMv + 1e-9) * kCodeMv,
              1e-9);
}

// ISI tails are bounded, not Gaussian: the Q-scale fit of `bertkit bathtub` still gives the
// eye's width at 1e-12 that the model predicts, to half a picosecond, as the loss (and the
// ISI with it) grows; the tails below the deepest measured BER are its extrapolation.
TEST_F(CliPhysicalLink, BathtubWidthAt1e12IsTheModelsOnIsiTails) {
  for (const double loss : {4.0, 6.0, 7.0}) {
    SCOPED_TRACE(loss);
    start(loss, 1.0);
    const auto p = predicted();
    ASSERT_GT(p.width_ps[2], 20.0);
    const auto r = run({"bathtub", "0", "--json"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json q = json::parse(r.out)["qscale_fit"];
    ASSERT_TRUE(q["eye_width_ps"].is_number()) << q.dump();
    EXPECT_NEAR(q["eye_width_ps"].get<double>(), p.width_ps[2], 0.5) << q.dump();
    EXPECT_TRUE(q["not_dual_dirac"].get<bool>()) << "ISI is not two Diracs: " << q.dump();
  }
}

}  // namespace
