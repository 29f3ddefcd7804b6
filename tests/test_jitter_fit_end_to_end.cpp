// The jitter extension through the library against the simulator: the raw bathtub is the
// acquisition as it came, the Q-scale fit of the stored curve returns what the simulated
// link was given, curves the dual-Dirac front end refuses are fitted, and the caller-array
// entry points agree with the device ones.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "support/sim_fixture.h"

namespace {

struct Link {
  double rate, rj, dj, rho = 1.0;
};

class JitterFitEndToEnd : public bktest::SimTest {
 protected:
  void start(const Link& l, uint16_t board = 5163) {
    auto profile = bertsim::profile_for(board);
    profile.line_rate = l.rate;
    use_profile(profile);
    use_ideal_model();  // the fits are checked against the ideal model's closed forms
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      auto& i = m.at(0).intrinsic;
      i.rj_ps = l.rj;
      i.dj_ps = l.dj;
      i.transition_density = l.rho;
      return 0;
    });
    connect(0);
    ASSERT_EQ(APISetPRBSPattern(0, 0, 3, 0, 0, 0), 1);
    ASSERT_EQ(APITXEnable(0, 0, 1), 1);
    ASSERT_EQ(APIRXEnable(0, 0, 1), 1);
  }
  void restart() {
    APIDisconnect(0);
    connected_.clear();
  }
};

TEST_F(JitterFitEndToEnd, TheStoredBathtubIsFittedToTheSimulatedJitter) {
  const Link links[] = {{10.3125, 1.5, 4.0}, {10.3125, 1.5, 4.0, 0.5}, {25.78125, 0.8, 6.0, 0.25},
                        {5.0, 3.0, 10.0, 0.5}};
  for (const Link& l : links) {
    SCOPED_TRACE(testing::Message() << l.rate << " Gb/s RJ " << l.rj << " DJ " << l.dj << " rho " << l.rho);
    start(l);
    std::vector<double> ps(129), ber(129);
    ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
    bertkit_jitter_fit f;
    ASSERT_EQ(bertkit_fit_stored_bathtub(0, 0, 0, 0.0, &f), 1) << f.reason;
    EXPECT_EQ(f.method, 1);
    EXPECT_NEAR(f.dj, l.dj, 0.05);
    EXPECT_NEAR(f.rj, l.rj, 0.01 * l.rj);
    EXPECT_NEAR(f.rho, l.rho, 0.02 * l.rho);
    EXPECT_NEAR(f.period, 1000.0 / l.rate, 1e-9);
    EXPECT_GT(f.dj_ci, 0.0);
    double tj = 0, ci = 0;
    ASSERT_EQ(bertkit_fit_tj(&f, 1e-12, &tj, &ci), 1);
    const double truth = l.dj + 2.0 * 7.034484 * l.rj;  // DJ + 2 Q^-1(1e-12) RJ at rho 1
    if (l.rho == 1.0) {
      EXPECT_NEAR(tj, truth, 0.05);
    }
    double open = 0;
    ASSERT_EQ(bertkit_fit_opening(&f, 1e-12, &open, nullptr), 1);
    EXPECT_NEAR(open, 1000.0 / l.rate - tj, 1e-9);
    restart();
  }
}

// The raw bathtub is the acquisition before the clean-up, point i at phase code i with the
// bits its dwell compared; the cleaned curve of APIGetBathTub may be repacked, the raw one
// never is.
TEST_F(JitterFitEndToEnd, TheRawBathtubIsTheAcquisitionAsItCame) {
  start({10.3125, 1.5, 4.0});
  std::vector<int> codes(129, -1);
  std::vector<double> x(129), ber(129), bits(129);
  EXPECT_EQ(bertkit_raw_bathtub(0, 0, codes.data(), x.data(), ber.data(), bits.data(), 129), -1);
  std::vector<double> ps(129), cleaned(129);
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), cleaned.data()), 1);
  ASSERT_EQ(bertkit_raw_bathtub(0, 0, codes.data(), x.data(), ber.data(), bits.data(), 129), 128);
  const double step = 1000.0 / (10.3125 * 129);
  for (int i = 0; i < 128; ++i) {
    EXPECT_EQ(codes[i], i);
    EXPECT_NEAR(x[i], i * step, 1e-6);
    EXPECT_GE(bits[i], 25000.0);
    // A dwell multiplier m compares m x 25000 bits: m is 1 or a multiple of 10.
    const double m = bits[i] / 25000.0;
    EXPECT_TRUE(m == 1.0 || std::fmod(m, 10.0) == 0.0) << m;
  }
  // Where the BER is plain (multiplier 1) the count fits 16 bits in 25000 bits.
  EXPECT_EQ(bits[0], 25000.0);
  EXPECT_GT(bits[64], 1e9);  // the centre dwells longest
  // A short capacity writes no more than it is given and still says how many there are.
  std::vector<double> two(2, -7.0);
  EXPECT_EQ(bertkit_raw_bathtub(0, 0, nullptr, nullptr, two.data(), nullptr, 1), 128);
  EXPECT_EQ(two[1], -7.0);
  EXPECT_EQ(bertkit_raw_bathtub(0, 17, nullptr, x.data(), nullptr, nullptr, 129), -1);
  EXPECT_EQ(bertkit_raw_bathtub(40, 0, nullptr, x.data(), nullptr, nullptr, 129), -1);
}

// The dual-Dirac front end refuses a curve whose eye never reaches zero errors; the Q-scale
// fit takes it, with an error floor.
TEST_F(JitterFitEndToEnd, ACurveWithAFloorIsFittedWhereTheDualDiracFitRefuses) {
  start({10.3125, 1.5, 4.0});
  with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
    auto& i = m.at(0).intrinsic;
    i.amplitude_mv = 100.0;
    i.noise_mv = 8.0;  // rails 6.25 sigma away: an error floor near 4e-10 at the centre
    return 0;
  });
  std::vector<double> ps(129), ber(129);
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  std::vector<double> x(1024, 0.0), b(1024, 0.0);
  std::copy(ps.begin(), ps.begin() + 128, x.begin());
  std::copy(ber.begin(), ber.begin() + 128, b.begin());
  EXPECT_EQ(APICalculateBathtubDualDirac(0, 0, x.data(), b.data()), 0);
  bertkit_jitter_fit f;
  ASSERT_EQ(bertkit_fit_stored_bathtub(0, 0, 0, 0.0, &f), 1) << f.reason;
  EXPECT_TRUE(f.flags & BERTKIT_FIT_FLOOR);
  EXPECT_NEAR(f.dj, 4.0, 0.1);
  EXPECT_NEAR(f.rj, 1.5, 0.03);
  EXPECT_GT(f.floor, 1e-10);
  EXPECT_LT(f.floor, 1e-9);
}

// The caller-array entry points on the raw points give what the device ones give, and the
// contract's fit on caller arrays is the one behind APIReadRJDJ.
TEST_F(JitterFitEndToEnd, CallerArraysGiveWhatTheDeviceGives) {
  start({10.3125, 1.5, 4.0});
  std::vector<double> ps(129), ber(129);
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  std::vector<double> x(129), raw(129), bits(129);
  ASSERT_EQ(bertkit_raw_bathtub(0, 0, nullptr, x.data(), raw.data(), bits.data(), 129), 128);
  bertkit_jitter_fit device, caller;
  ASSERT_EQ(bertkit_fit_stored_bathtub(0, 0, 0, 0.0, &device), 1);
  ASSERT_EQ(bertkit_qscale_fit(x.data(), raw.data(), bits.data(), 128, 1000.0 / 10.3125, 0.0, &caller), 1);
  EXPECT_EQ(device.dj, caller.dj);
  EXPECT_EQ(device.rj, caller.rj);

  std::vector<double> mx(1024, 0.0), mb(1024, 0.0);
  std::copy(ps.begin(), ps.begin() + 128, mx.begin());
  std::copy(ber.begin(), ber.begin() + 128, mb.begin());
  bertkit_jitter_fit dd;
  ASSERT_EQ(bertkit_dual_dirac_fit(mx.data(), mb.data(), 129, 10.3125, 0, &dd), 1) << dd.reason;
  ASSERT_EQ(APICalculateBathtubDualDirac(0, 0, mx.data(), mb.data()), 1);
  double dj = 0, rj = 0, tj = 0, tj_dd = 0;
  ASSERT_EQ(APIReadRJDJ(0, 0, &dj, &rj), 1);
  EXPECT_EQ(dd.dj, dj);
  EXPECT_EQ(dd.rj, rj);
  EXPECT_EQ(dd.method, 2);
  EXPECT_TRUE(std::isnan(dd.rho));
  ASSERT_EQ(APICalculateJitter(0, 0, 1e-12, &tj), 1);
  ASSERT_EQ(bertkit_fit_tj(&dd, 1e-12, &tj_dd, nullptr), 1);
  EXPECT_NEAR(tj_dd, tj, 1e-9);
  EXPECT_TRUE(std::isnan(bertkit_fit_ber_at(&dd, 10.0)));
}

// Refusals through the C interface say why, and a failed fit has no numbers.
TEST(JitterFitExtension, RefusalsSayWhy) {
  const double x[6] = {0, 1, 2, 3, 4, 5}, nan_ber[6] = {0.5, 1e-3, NAN, 0, 1e-3, 0.5};
  const double falling[6] = {0, 1, 3, 2, 4, 5}, ok_ber[6] = {0.5, 1e-3, 1e-6, 0, 1e-3, 0.5};
  const double negative[6] = {0.5, 1e-3, -1e-6, 0, 1e-3, 0.5};
  struct Case {
    const double *x, *ber;
    int n;
    double period, limit;
    const char* reason;
  } cases[] = {
      {x, nan_ber, 6, 100, 0, "not a number"},
      {falling, ok_ber, 6, 100, 0, "does not increase"},
      {x, negative, 6, 100, 0, "negative"},
      {x, ok_ber, 6, -1, 0, "period"},
      {x, ok_ber, 6, 100, 2.0, "BER limit"},
      {x, ok_ber, 3, 100, 0, "at least 5"},
      {nullptr, ok_ber, 6, 100, 0, "null"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    bertkit_jitter_fit f;
    EXPECT_EQ(bertkit_qscale_fit(c.x, c.ber, nullptr, c.n, c.period, c.limit, &f), 0);
    EXPECT_NE(std::string(f.reason).find(c.reason), std::string::npos) << f.reason;
    EXPECT_TRUE(std::isnan(f.dj));
    double tj = 0;
    EXPECT_EQ(bertkit_fit_tj(&f, 1e-12, &tj, nullptr), 0);
    EXPECT_TRUE(std::isnan(tj));
  }
  EXPECT_EQ(bertkit_qscale_fit(x, ok_ber, nullptr, 6, 100, 0, nullptr), 0);
  bertkit_jitter_fit f;
  EXPECT_EQ(bertkit_fit_stored_bathtub(3, 0, 0, 0.0, &f), 0);
  EXPECT_NE(std::string(f.reason).find("not connected"), std::string::npos) << f.reason;
  EXPECT_EQ(bertkit_dual_dirac_fit(x, ok_ber, 2000, 10.0, 0, &f), 0);
  EXPECT_EQ(bertkit_fit_tj(nullptr, 1e-12, nullptr, nullptr), 0);
}

}  // namespace

namespace {

// The eye's centre on a 100 mV eye with 8 mV of noise: the contract's placement after
// APIGetEye sits offset codes above the middle, where the BER is far worse; the centre the
// cuts find is never worse than that, and its contours close around it.
class EyeCentreEndToEnd : public JitterFitEndToEnd {
 protected:
  double ber_at_sampling_point() {
    return with_model<bertsim::ScanModel>([&](bertsim::ScanModel& m) {
      return m.sampling_point_ratio(fw(), 0);
    });
  }
};

TEST_F(EyeCentreEndToEnd, TheTrueCentreIsNeverWorseThanThePlacementOfTheEyeScan) {
  start({10.3125, 1.5, 4.0});
  with_model<bertsim::LinkStateModel>([](bertsim::LinkStateModel& m) {
    m.at(0).intrinsic.amplitude_mv = 100.0;
    m.at(0).intrinsic.noise_mv = 8.0;
    return 0;
  });
  std::vector<double> x(32768), y(32768), z(32768);
  ASSERT_EQ(APIGetEye(0, 0, x.data(), y.data(), z.data()), 1);
  const double after_eye = ber_at_sampling_point();
  int phase = -1, offset = -1, bathtub = -1;
  ASSERT_EQ(bertkit_sampling_point(0, 0, &phase, &offset, &bathtub), 1);

  // Without placing, the sampling point stays where the eye scan left it.
  bertkit_eye_centre c;
  bertkit_eye_contour contours[4];
  ASSERT_EQ(bertkit_eye_centre_analysis(0, 0, nullptr, 0, nullptr, 0, 1e-12, 0, &c, contours), 1)
      << c.reason;
  EXPECT_EQ(c.placed, 0);
  int p2 = -1, o2 = -1, b2 = -1;
  ASSERT_EQ(bertkit_sampling_point(0, 0, &p2, &o2, &b2), 1);
  EXPECT_EQ(p2, phase);
  EXPECT_EQ(o2, offset);
  EXPECT_EQ(b2, bathtub);
  EXPECT_EQ(ber_at_sampling_point(), after_eye);
  // The simulator's eye is centred on phase code 64 and offset code 128.
  EXPECT_NEAR(c.phase_code, 64, 1);
  EXPECT_NEAR(c.offset_code, 128, 1);
  EXPECT_EQ(c.horizontal_cuts, 7);
  EXPECT_EQ(c.vertical_cuts, 7);
  // The rails' floor keeps the eye above 1e-12: the openings are taken higher.
  EXPECT_GT(c.ber, 1e-12);
  // 8 mV of noise on 100 mV closes the eye below about 1e-11 (2 Q^-1(1e-12) x 8 = 113 mV):
  // contours at 1e-6 and 1e-9, the deeper one extrapolated (a vertical bathtub counts
  // 25000 bits a point), none at 1e-12 and 1e-15.
  for (int k = 0; k < 2; ++k) {
    SCOPED_TRACE(contours[k].ber);
    EXPECT_GE(contours[k].points, 8);
    int extrapolated = 0;
    for (int i = 0; i < contours[k].points; ++i) extrapolated += contours[k].extrapolated[i];
    EXPECT_GT(extrapolated, 0);
  }
  EXPECT_EQ(contours[2].points, 0);
  EXPECT_EQ(contours[3].points, 0);

  ASSERT_EQ(bertkit_eye_centre_analysis(0, 0, nullptr, 0, nullptr, 0, 1e-12, 1, &c, nullptr), 1)
      << c.reason;
  EXPECT_EQ(c.placed, 1);
  const double placed = ber_at_sampling_point();
  EXPECT_LE(placed, after_eye);
  EXPECT_LT(placed, 1e-9);  // 2 Q(50 / 8) = 4.1e-10 at the middle
  std::printf("BER at the sampling point: %.3g after the eye scan, %.3g at the centre found\n",
              after_eye, placed);
}

TEST_F(EyeCentreEndToEnd, BadCutsAreRefusedWithAReason) {
  start({10.3125, 1.5, 4.0});
  const int bad_offsets[] = {300};
  bertkit_eye_centre c;
  EXPECT_EQ(bertkit_eye_centre_analysis(0, 0, bad_offsets, 1, nullptr, 0, 1e-12, 0, &c, nullptr), 0);
  EXPECT_NE(std::string(c.reason).find("outside 0..255"), std::string::npos) << c.reason;
  EXPECT_EQ(bertkit_eye_centre_analysis(0, 0, bad_offsets, 17, nullptr, 0, 1e-12, 0, &c, nullptr), 0);
  EXPECT_EQ(bertkit_eye_centre_analysis(0, 1, nullptr, 0, nullptr, 0, 1e-12, 0, &c, nullptr), 0);
  EXPECT_NE(std::string(c.reason).find("not locked"), std::string::npos) << c.reason;
  EXPECT_EQ(bertkit_restore_sampling_point(0, 0, 200, 0, 0), 0);
}

}  // namespace
