// A PAM4 link through the library: the histogram, the signal-to-noise ratio and the eye
// scan of a receiver in PAM4 mode are the physical model's own four levels and three eyes
// (sim/physics/stat_eye.h), with the channel's ISI, the equalisers and level mismatch.
// PAM4 has a third of NRZ's level spacing: at the default 4 dB of loss its eyes are open
// at 1e-3 but the histogram's gaps all but close, so the histogram's tests use 2 dB.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "bertkit/bertkit.h"
#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "support/channel_fixture.h"

namespace {

using bertsim::physics::Pam4Summary;

constexpr double kCodeMv = 1.5;  // offset step of the standard family at 10.3125 Gbit/s
constexpr double kBin = 1.0 / 16;  // histogram bin, units
constexpr double kLowLossDb = 2.0;  // the levels' histogram shows three clear gaps

class Pam4Link : public bktest::ChannelTest {
 protected:
  void start(double loss_db, uint16_t board = 5163,
             std::array<double, 4> levels = {-1.0, -1.0 / 3, 1.0 / 3, 1.0}) {
    connect_board(board);
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      m.at(0).intrinsic.channel_loss_db = loss_db;
      m.at(0).intrinsic.pam4_levels = levels;
      return 0;
    });
    bring_up(0);
    ASSERT_EQ(APIInnerEyeLevel(0, 0, 100), 1);  // the receiver works on PAM4 from here on
  }
  // The model's eye of the link as it stands. The simulator's own copy is built here too
  // (its cache), so that the next read through the library does not wait for the engine:
  // a sanitizer build takes longer than the tests' one-second time-out to build it.
  bertsim::physics::StatEye truth() {
    auto in = with_model<bertsim::ScanModel>([&](bertsim::ScanModel& s) {
      EXPECT_TRUE(s.prediction(fw(), 0).has_value());
      return bertsim::link_inputs(fw(), 0);
    });
    EXPECT_TRUE(in.pam4);
    in.locked = true;
    return bertsim::physics::StatEye(in);
  }
  void ctle(int code) { ASSERT_EQ(APIWriteEqualizerRegister(0, 0, 3, code), 1); }
  void dfe(int value) {
    ASSERT_EQ(apiDFEEnable(0, 0, 1), 1);
    ASSERT_EQ(APIDFESetValue(0, 0, value), 1);
  }
  double snr() {
    double v = 0;
    EXPECT_EQ(APIGetPam4SignalToNoiseRatio(0, 0, &v), 1);
    return v;
  }
  std::vector<double> histogram() {
    double levels[160], counts[160];
    EXPECT_EQ(APIGetPam4Histogram(0, 0, levels, counts), 1);
    return {counts, counts + 160};
  }
};

// The run of empty bins around `centre` (units): its width and middle, in units.
std::pair<double, double> empty_run(const std::vector<double>& counts, double centre) {
  const int k = static_cast<int>(std::lround((centre + 5) * 16));
  if (k < 0 || k >= 160 || counts[k] != 0) return {0.0, centre};
  int lo = k, hi = k;
  while (lo > 0 && counts[lo - 1] == 0) --lo;
  while (hi < 159 && counts[hi + 1] == 0) ++hi;
  return {(hi - lo + 1) * kBin, ((lo + hi) / 2.0) / 16 - 5};
}

// The open runs (error ratio at most `ber`) down the centre column of an eye scan: height
// (rows x step) and middle (mV from the vertical centre), from the bottom up.
std::vector<std::pair<double, double>> open_runs(const std::vector<double>& z, double ber) {
  std::vector<std::pair<double, double>> runs;
  int first = -1;
  for (int r = 0; r <= 256; ++r) {
    const bool open = r < 256 && z[static_cast<std::size_t>(128 * r + 64)] <= ber;
    if (open && first < 0) first = r;
    if (!open && first >= 0) {
      runs.push_back({(r - first) * kCodeMv, (0.5 * (first + r - 1) - 128) * kCodeMv});
      first = -1;
    }
  }
  return runs;
}

TEST_F(Pam4Link, HistogramAndSignalToNoiseAreTheModelsLevels) {
  for (uint16_t board : {5163, 5519}) {
    SCOPED_TRACE(board);
    start(kLowLossDb, board);
    const auto eye = truth();
    const Pam4Summary& p = eye.pam4();
    const auto counts = histogram();
    // Bin by bin: the expected counts, rounded.
    for (int k = 0; k < 160; ++k) EXPECT_NEAR(counts[k], eye.pam4_histogram()[k], 0.5) << k;
    // Three eyes: the empty bins between the levels, each edge within one bin.
    for (int e = 0; e < 3; ++e) {
      ASSERT_GT(p.gap_units[e], 0.5) << e;
      const auto [width, middle] = empty_run(counts, p.gap_centre_units[e]);
      EXPECT_NEAR(width, p.gap_units[e], 2 * kBin) << e;
      EXPECT_NEAR(middle, p.gap_centre_units[e], kBin) << e;
    }
    // The levels' spread includes the channel's ISI: below the noise-only figure.
    EXPECT_LT(p.snr_db, 20 * std::log10(p.unit_mv / 4.0) - 0.1);
    // 10 x SNR in the register (0.05 dB), or 10^((37.1 - SNR) / 10) on 5519 (its rounding).
    const double word = board == 5519 ? std::round(std::pow(10.0, (37.1 - p.snr_db) / 10)) : std::round(10 * p.snr_db);
    EXPECT_NEAR(snr(), board == 5519 ? 37.1 - 10 * std::log10(word) : word / 10, 1e-9);
    EXPECT_NEAR(snr(), p.snr_db, board == 5519 ? 10 * std::log10(1 + 0.5 / word) : 0.05);
    APIDisconnect(0);
  }
}

TEST_F(Pam4Link, EyeScanShowsThreeEyesOfTheModelsHeights) {
  start(bertsim::kDefaultChannelLossDb);
  const auto eye = truth();
  const Pam4Summary& p = eye.pam4();
  std::vector<double> x(256 * 128), y(256 * 128), z(256 * 128);
  ASSERT_EQ(APIGetEye(0, 0, x.data(), y.data(), z.data()), 1);
  const auto runs = open_runs(z, 1e-3);
  ASSERT_EQ(runs.size(), 3u);
  for (int e = 0; e < 3; ++e) {
    SCOPED_TRACE(e);
    EXPECT_NEAR(runs[e].first, p.height_mv[e][0], 2 * kCodeMv);  // one code each edge
    EXPECT_NEAR(runs[e].second, p.centre_mv[e], kCodeMv);
  }
  // Equally spaced levels: three eyes of one height, the middle one on the centre.
  EXPECT_NEAR(p.centre_mv[1], 0.0, kCodeMv);
  EXPECT_NEAR(p.height_mv[0][0], p.height_mv[2][0], 2 * kCodeMv);
  EXPECT_NEAR(p.height_mv[1][0], p.height_mv[0][0], 2 * kCodeMv);
}

TEST_F(Pam4Link, LevelMismatchMovesTheMiddleEye) {
  // Inner levels at -0.2 and +0.4 of half the swing (ideal -1/3, +1/3): RLM 0.6.
  start(kLowLossDb, 5163, {-1.0, -0.2, 0.4, 1.0});
  const auto eye = truth();
  const Pam4Summary& p = eye.pam4();
  const double main = eye.pulse().main_mv;
  EXPECT_NEAR(p.rlm, 0.6, 0.01);
  // The middle eye sits between the inner levels: 0.1 of the main cursor above the centre
  // (0.3 histogram units); the lower eye spans 0.8 of it, the upper 0.6.
  EXPECT_NEAR(p.centre_mv[1], 0.1 * main, kCodeMv);
  EXPECT_NEAR(p.gap_centre_units[1], 0.3, kBin);
  EXPECT_GT(p.height_mv[0][1], p.height_mv[2][1] + 0.15 * main);
  // Through the library: the histogram's middle gap and the eye scan's middle eye move
  // (the fast diamond the scan starts from is the middle eye's, at its own centre).
  const auto [width, middle] = empty_run(histogram(), p.gap_centre_units[1]);
  EXPECT_NEAR(middle, p.gap_centre_units[1], kBin);
  EXPECT_NEAR(width, p.gap_units[1], 2 * kBin);
  double fast_width = 0, fast_height = 0;  // the opening the scan starts from
  ASSERT_EQ(APIFastDiamond(0, 0, &fast_width, &fast_height), 1);
  const double phase_ps = eye.unit_interval_ps() / 129;
  EXPECT_NEAR(fast_height, std::floor(p.height_mv[1][1] / kCodeMv) * kCodeMv, 1e-9);  // 1e-6, whole codes
  EXPECT_NEAR(fast_width, std::floor(p.width_ps[1][1] / phase_ps) * phase_ps, 1e-9);
  std::vector<double> x(256 * 128), y(256 * 128), z(256 * 128);
  ASSERT_EQ(APIGetEye(0, 0, x.data(), y.data(), z.data()), 1);
  const auto runs = open_runs(z, 1e-3);
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_NEAR(runs[1].second, p.centre_mv[1], kCodeMv);
  EXPECT_GT(runs[1].second, 0.1 * main - 2 * kCodeMv);
  EXPECT_GT(runs[0].first, runs[2].first);
}

TEST_F(Pam4Link, LossLowersTheSnrAndTheEqualisersRaiseItAgain) {
  start(bertsim::kDefaultChannelLossDb);
  const Pam4Summary low_loss = truth().pam4();
  APIDisconnect(0);
  // 8 dB with the equalisers off closes all three eyes (the SNR stays above 0 dB, which a
  // register of 10 x SNR can carry); a 3 dB CTLE and the DFE reopen them.
  start(8.0);
  const Pam4Summary lossy = truth().pam4();
  for (int e = 0; e < 3; ++e) EXPECT_EQ(lossy.height_mv[e][0], 0.0) << e;
  EXPECT_LT(lossy.snr_db, low_loss.snr_db - 3);
  EXPECT_NEAR(snr(), lossy.snr_db, 0.05);
  ctle(6);
  dfe(15);
  const Pam4Summary equalised = truth().pam4();
  EXPECT_GT(equalised.snr_db, lossy.snr_db + 3);
  EXPECT_NEAR(snr(), equalised.snr_db, 0.05);
  for (int e = 0; e < 3; ++e) EXPECT_GT(equalised.height_mv[e][1], lossy.height_mv[e][1]) << e;
}

}  // namespace
