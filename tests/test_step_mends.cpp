// The phase and vertical steps follow the stored line rate from connect on, and the
// calibrated-step family counts 65 phase codes per unit interval everywhere: the same
// simulated link reads the same height in mV and width in ps at 10.3125 and 25.78125
// Gbit/s, whether or not the session configured the line rate itself.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "sim/firmware/channel_model.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "support/clock_fixture.h"

namespace {

using bktest::ClockTest;

constexpr double kRj = 1.0, kDj = 4.0, kNoise = 4.0, kAmplitude = 200.0;

class StepMends : public ClockTest {
 protected:
  void open(uint16_t code, double stored_rate) {
    auto p = bertsim::profile_for(code);
    p.line_rate = stored_rate;
    use_profile(p);
    use_ideal_model();  // closed forms of the link's width and height
    with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
      for (int c = 0; c < 4; ++c) {
        auto& i = m.at(c).intrinsic;
        i.rj_ps = kRj, i.dj_ps = kDj, i.noise_mv = kNoise, i.amplitude_mv = kAmplitude;
      }
      return 0;
    });
    dev = std::make_unique<bertkit::DODodi_VAZ>();
    connect_device();
    dev->ClockDirectory = clock_dir();
  }
  void bring_up() {
    ASSERT_EQ(dev->SetPRBSPattern(0, 3, 0, 0, 0), 1);
    ASSERT_EQ(dev->TXEnable(0, 1), 1);
    ASSERT_EQ(dev->RXEnable(0, 1), 1);
    // 32-bit counts are in units of 2500 errors: a gate of 10^6 x 25000 bits resolves 1e-7.
    ASSERT_EQ(dev->SetBERCounter(1000000), 1);
  }
  bertsim::SignalModel model() {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return bertsim::SignalModel(bertsim::received_signal(fw(), 0));
  }
};

// The opening of a horizontal bathtub of n points below `ber`, in ps, from its centre
// point outwards, its two edges interpolated on the log of the BER between neighbours.
double bathtub_opening(const std::vector<double>& ps, const std::vector<double>& ber, int n, double at) {
  const int centre = n / 2;
  auto edge = [&](int dir) {
    int i = centre;
    while (i + dir >= 0 && i + dir < n && ber[i + dir] < at) i += dir;
    if (i + dir < 0 || i + dir >= n) return ps[i];
    const double a = std::log(std::max(ber[i], 1e-300)), b = std::log(ber[i + dir]);
    const double f = std::clamp((std::log(at) - a) / (b - a), 0.0, 1.0);
    return ps[i] + f * (ps[i + dir] - ps[i]);
  };
  return std::fabs(edge(1) - edge(-1));
}

TEST_F(StepMends, TheSameLinkReadsTheSameAtEveryRateWithOrWithoutARateConfiguration) {
  const struct {
    uint16_t board;
    double rate;
    bool configure;
  } cases[] = {
      {5163, 10.3125, false}, {5163, 25.78125, false}, {5163, 10.3125, true}, {5163, 25.78125, true},
      {5968, 10.3125, false}, {5968, 25.78125, false}, {5968, 10.3125, true}, {5968, 25.78125, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " at " << c.rate << (c.configure ? " configured" : " as stored"));
    open(c.board, c.rate);
    if (c.configure) {
      const int ok = c.board == 5968 ? dev->LineRateConfigurationBert8W(c.rate, 1)
                                     : dev->LineRateConfiguration(c.rate, 1);
      ASSERT_EQ(ok, 1);
    }
    bring_up();
    const bool calibrated = c.board == 5968;
    const double code_ps = 1000.0 / c.rate / (calibrated ? 65 : 129);
    const auto m = model();
    // Width in ps: the horizontal bathtub's abscissae are i x PhaseStepPs.
    std::vector<double> ps(1024, 0.0), ber(1024, 0.0);
    ASSERT_EQ(dev->GetBathTub(0, ps.data(), ber.data()), 1);
    const int n = calibrated ? 64 : 128;
    EXPECT_NEAR(bathtub_opening(ps, ber, n, 1e-6), m.eye_width_at(1e-6), 2 * code_ps);
    // Height in mV (standard family: VerticalStepMv; the calibrated step has its own rule).
    if (!calibrated) {
      std::vector<double> x(256 * 128), y(256 * 128), z(256 * 128);
      ASSERT_EQ(dev->GetEye(0, x.data(), y.data(), z.data()), 1);
      double left = 0, right = 0, bottom = 0, top = 0;
      ASSERT_EQ(dev->GetEyeMeasurements(0, 1e-3, &left, &right, &bottom, &top), 1);
      const double step = c.rate <= 15 ? 1.5 : 1.73;
      // Each edge within one code of the model's.
      EXPECT_NEAR(top - bottom, m.eye_height_at(1e-3), 2 * step);
      EXPECT_NEAR(right - left, m.eye_width_at(1e-3), 2 * code_ps);
    }
  }
}

}  // namespace
