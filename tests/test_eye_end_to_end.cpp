// Eye scans end to end: the simulator is given a link (rate, random and deterministic
// jitter, amplitude, noise), and the library's eye measurements, sampling-point placement
// and mask test are checked against what its signal model says of that link.
#include <cmath>
#include <functional>
#include <vector>

#include "sim/physics/link_state.h"
#include "sim/physics/scan_model.h"
#include "sim/physics/signal_model.h"
#include "support/channel_fixture.h"

namespace {

constexpr double kThreshold = 1e-3;
constexpr int kPoints = 256 * 128;

struct Link {
  double rate, rj, dj, amplitude, noise;
};

class EyeEndToEnd : public bktest::ChannelTest {
 protected:
  // Connects to a 5163 at `link.rate` whose channel 0 sees `link`, and brings channel 0 up.
  void connect_link(const Link& link) {
    connect_board(5163, {}, link.rate);
    use_ideal_model();  // compared with the ideal model's closed forms
    with_model<bertsim::LinkStateModel>([&](bertsim::LinkStateModel& m) {
      auto& in = m.at(0).intrinsic;
      in.rj_ps = link.rj, in.dj_ps = link.dj, in.amplitude_mv = link.amplitude, in.noise_mv = link.noise;
      return 0;
    });
    bring_up(0);
    clear_log();
  }
  bertsim::SignalModel model() {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return bertsim::SignalModel(bertsim::received_signal(fw(), 0));
  }
  int scan() { return APIGetEye(0, 0, x.data(), y.data(), z.data()); }

  std::vector<double> x = std::vector<double>(kPoints), y = std::vector<double>(kPoints),
                      z = std::vector<double>(kPoints);
};

const Link kLinks[] = {
    {10.3125, 0.5, 4.0, 200, 4},
    {6.25, 1.5, 10.0, 300, 8},
    {12.5, 0.8, 15.0, 150, 3},
};

}  // namespace

TEST_F(EyeEndToEnd, WidthAndHeightAreTheModelsWithinOneCode) {
  for (const Link& link : kLinks) {
    connect_link(link);
    const auto m = model();
    ASSERT_TRUE(m.signal().locked);
    ASSERT_EQ(scan(), 1) << link.rate;
    double left, right, bottom, top;
    ASSERT_EQ(APIGetEyeMeasurements(0, 0, kThreshold, &left, &right, &bottom, &top), 1);
    const double code_ps = 1000.0 / link.rate / 129.0, code_mv = 1.5;
    // The eye's centre is phase code 64 (64 codes from the grid's origin) and offset 128.
    const double centre_ps = 64 * code_ps, centre_mv = 128 * code_mv;
    const double half_width = m.eye_width_at(kThreshold) / 2, half_height = m.eye_height_at(kThreshold) / 2;
    ASSERT_GT(half_width, 12 * code_ps) << "the central columns must lie inside the eye";
    EXPECT_NEAR(right - centre_ps, half_width, code_ps) << link.rate;
    EXPECT_NEAR(centre_ps - left, half_width, code_ps) << link.rate;
    EXPECT_NEAR(centre_mv - bottom, half_height, code_mv) << link.rate;
    EXPECT_NEAR(top - centre_mv, half_height, code_mv) << link.rate;
    APIDisconnect(0);
  }
}

TEST_F(EyeEndToEnd, SamplingPointGoesNearTheEyesVerticalCentre) {
  for (const Link& link : kLinks) {
    connect_link(link);
    ASSERT_EQ(scan(), 1);
    const double codes = APIGetPhaseShiftValue(0, 0);
    // The contour grid bins the eye into 25 rows of about 10 offset codes, each cell keeping
    // the last point that falls into it: the centre lies within half a cell of code 128.
    EXPECT_NEAR(codes, 128.0, 5.1) << link.rate;
    const auto placed = writes_to(0, 0x30A);
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_EQ(placed[0], (static_cast<int>(codes) << 8) | 64);
    EXPECT_EQ(writes_to(0, 0x30B), (std::vector<uint16_t>{static_cast<uint16_t>(codes)}));
    APIDisconnect(0);
  }
}

TEST_F(EyeEndToEnd, MaskViolationsAreTheModelsErrorPointsInsideIt) {
  const Link link = kLinks[0];
  connect_link(link);
  const auto m = model();
  ASSERT_EQ(scan(), 1);
  const double ui = 1000.0 / link.rate, code_ps = ui / 129.0;
  const auto grid = bertsim::ScanGrid::of(5163, link.rate);
  // A rectangle (slanted edges narrower than a phase step, between grid points) from x0 to
  // x1 ps and y0 to y1 mV.
  auto mask = [&](double x0, double x1, double y0, double y1) {
    const double e = code_ps / 8;
    return APICalculateMaskMeasurements(0, 0, x0 - 2 * e, x0, x1, x1 + 2 * e, x0 - e, x1 + e,
                                        (y0 + y1) / 2, y0, y1, -1e6, 1e6, y0, y1);
  };
  // The points the model gives an error ratio that the scan reports as a valid non-zero value.
  auto predicted = [&](double x0, double x1, double y0, double y1) {
    long long n = 0;
    for (int r = 0; r < 256; ++r)
      for (int c = 0; c < 128; ++c) {
        const double px = (128 - c) * code_ps, py = r * 1.5;
        if (!(px > x0 && px < x1 && py >= y0 && py <= y1)) continue;
        const double ratio = m.error_ratio(grid.phase_ps(c, ui), grid.offset_mv(r));
        const double zz = std::fmin(std::round(ratio * 25000), 65535) / 25000;
        n += (zz != 0 && (zz < 0.08 || zz == 1.0)) ? 1 : 0;
      }
    return n;
  };
  const double cx = 64 * code_ps, cy = 128 * 1.5;
  const double hw = m.eye_width_at(kThreshold) / 2, hh = m.eye_height_at(kThreshold) / 2;
  const double off = code_ps / 2;  // the rectangle's sides between grid columns
  // Inside the opening: no violation.
  EXPECT_EQ(mask(cx - hw / 2 + off, cx + hw / 2 + off, cy - hh / 2, cy + hh / 2), 0);
  // Cutting through the top of the eye into the closed region above it.
  const double x0 = cx - hw / 2 + off, x1 = cx + hw / 2 + off, y0 = cy, y1 = cy + hh + 30;
  const long long expected = predicted(x0, x1, y0, y1);
  EXPECT_GT(expected, 100);
  EXPECT_EQ(mask(x0, x1, y0, y1), expected);
}

TEST_F(EyeEndToEnd, CalibratedStepScanRescalesByTheOutputLevel) {
  // 5853 keeps a fixed step per channel and re-measures it from the scan's valid rows and
  // the output level (status item 9); 5816 takes its step from the eye polynomial.
  for (uint16_t board : {5853, 5816}) {
    connect_board(board);
    use_ideal_model();  // compared with the ideal model's closed forms
    bring_up(0);
    ASSERT_EQ(APIOutputLevel(0, 0, 400.0), 1);
    double level = 0;
    ASSERT_EQ(APIMonitor(0, 0, 9, &level), 1);
    double before = 0;
    ASSERT_EQ(APIGetEyeScale(0, 0, &before), 1);
    clear_log();
    std::vector<double> cx(256 * 64, -9), cy(256 * 64, -9), cz(256 * 64, -9);
    ASSERT_EQ(APIGetEye(0, 0, cx.data(), cy.data(), cz.data()), 1) << board;
    std::vector<int> asked;
    for (const auto& f : frames())
      if (f.request.kind == bertsim::FrameKind::ScanBlocks) asked.push_back(f.request.bytes[3]);
    ASSERT_EQ(asked.size(), 64u) << board;
    EXPECT_EQ(asked.back(), 63);
    int first = -1, last = 0, valid = 0;
    for (int r = 0; r < 256; ++r) {
      ASSERT_EQ(cz[64 * r], -9) << "element 0 of row " << r << " is never written";
      for (int e = 63; e >= 1; --e) {
        const double v = cz[64 * r + e];
        if (!(v != 0 && (v < 0.08 || v == 1.0))) continue;
        ++valid;
        if (first < 0) first = r; else last = r;
      }
    }
    ASSERT_GT(valid, 100) << board;
    ASSERT_GT(last, first) << board;
    double scale = 0;
    ASSERT_EQ(APIGetEyeScale(0, 0, &scale), 1);
    EXPECT_DOUBLE_EQ(scale, level / (last - first)) << board;
    // Column c is element 63 - c, at c phase steps.
    const double ps = cx[64 * 10 + 62];
    EXPECT_GT(ps, 0.0);
    EXPECT_EQ(cx[64 * 10 + 63], 0.0);
    EXPECT_DOUBLE_EQ(cx[64 * 200 + 1], 62 * ps);
    // A valid point's Y: its row times the new scale on 5853, the polynomial step on 5816.
    for (int r = 0; r < 256; ++r)
      for (int e = 1; e < 64; ++e) {
        const double v = cz[64 * r + e];
        if (!(v != 0 && (v < 0.08 || v == 1.0))) continue;
        EXPECT_DOUBLE_EQ(cy[64 * r + e], r * (board == 5853 ? scale : before)) << board << " row " << r;
        r = 256;
        break;
      }
    double l, rt, b, t;
    EXPECT_EQ(APIGetEyeMeasurements(0, 0, 1e-3, &l, &rt, &b, &t), 1) << board;
    EXPECT_GT(rt, l) << board;
    APIDisconnect(0);
  }
}

TEST_F(EyeEndToEnd, CalibratedStepScanWithoutOutputLevelKeepsTheScale) {
  // No output level recorded (status item 9 is 0): the scan has no amplitude to scale by,
  // the step stays the channel's 1.0 mV, and the operations that need it keep working.
  connect_board(5968);
  use_ideal_model();  // compared with the ideal model's closed forms
  bring_up(0);
  std::vector<double> cx(256 * 64), cy(256 * 64), cz(256 * 64);
  ASSERT_EQ(APIGetEye(0, 0, cx.data(), cy.data(), cz.data()), 1);
  double scale = 0;
  ASSERT_EQ(APIGetEyeScale(0, 0, &scale), 1);
  EXPECT_EQ(scale, 1.0);
  double width = 0, height = 0;
  EXPECT_EQ(APIFastDiamond(0, 0, &width, &height), 1);
  EXPECT_GT(height, 0);
  EXPECT_EQ(APIChangeBERPhaseAndOffset_pS_mV(0, 0, 0, 100), 1);
}

TEST_F(EyeEndToEnd, CalibratedStepUnknownFailsEveryEyeOperationWithoutTraffic) {
  // On a 5816 at 40 Gbit/s the eye polynomial gives no positive step: nothing has a
  // vertical scale, and no operation sends anything.
  connect_board(5816, {}, 40.0);
  use_ideal_model();  // compared with the ideal model's closed forms
  std::vector<double> px(4 * 256 * 64, -9), py(4 * 256 * 64, -9), pz(4 * 256 * 64, -9);
  int enable[4] = {1, 1, 0, 0};
  double w = 0, h = 0;
  const struct {
    const char* what;
    std::function<int()> call;
  } cases[] = {
      {"single-channel scan", [&] { return APIGetEye(0, 0, px.data(), py.data(), pz.data()); }},
      {"parallel column 0", [&] { return APIGetEyeparallel(0, enable, 0, px.data(), py.data(), pz.data()); }},
      {"parallel column 63", [&] { return APIGetEyeparallel(0, enable, 63, px.data(), py.data(), pz.data()); }},
      {"fast diamond", [&] { return APIFastDiamond(0, 0, &w, &h); }},
      {"offset in mV", [&] { return APIBathTubVerticalOffset_mv(0, 0, 100.0); }},
  };
  for (const auto& c : cases) {
    clear_log();
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_TRUE(frames().empty()) << c.what;
  }
  EXPECT_EQ(pz[0], -9);
}
