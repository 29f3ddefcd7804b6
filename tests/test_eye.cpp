// Eye scans, eye measurements, the eye-centre placement, the mask test, the PAM4 reads and
// the small eye registers, at the wire: the instrument here is scripted (its fast-eye
// register and scan replies are given by each test), so every expectation is exact.
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "measure/contour.h"
#include "support/sim_fixture.h"

namespace fs = std::filesystem;

namespace {

// A zero read back from 0x30C means there is no eye to scan. 0x30B takes the vertical offset code,
// and 0x30A takes that code in its high byte with the phase code 64 in its low byte.
constexpr int kFastEye = 0x30C, kOffset = 0x30B, kSampling = 0x30A;
// Grids hold 256 rows of 128 columns, and element 128 * row + column belongs to (row, column).
constexpr int kPoints = 256 * 128;

// Answers register reads from a table and block requests from a function; everything
// else is the plain register file and board memory of the firmware.
class Script : public bertsim::Peripheral {
 public:
  // Keyed by (target, address); an address without an entry falls through to the ordinary register
  // file.
  std::map<std::pair<int, int>, uint16_t> reads;
  std::function<std::vector<uint8_t>(const bertsim::Request&)> blocks;

  std::optional<uint16_t> on_read(bertsim::Firmware&, int target, int address) override {
    auto it = reads.find({target, address});
    if (it == reads.end()) return std::nullopt;
    return it->second;
  }
  std::optional<std::vector<uint8_t>> on_extended(bertsim::Firmware&, const bertsim::Request& r) override {
    // Returning no value leaves the request to the firmware. That covers other frame kinds, and
    // scan requests too until a test has set blocks.
    if (!blocks || (r.kind != bertsim::FrameKind::ScanBlocks && r.kind != bertsim::FrameKind::ScanBlock))
      return std::nullopt;
    return blocks(r);
  }
};

// A row-format reply: 128 u16 counts, the count of column c from f(row, c).
std::vector<uint8_t> row_reply(int row, const std::function<uint16_t(int, int)>& f) {
  std::vector<uint8_t> b(1024, 0);
  for (int c = 0; c < 128; ++c) {
    const uint16_t v = f(row, c);
    // Counts travel low byte first: 25000 is 0x61A8 and goes out as A8 61. A row fills 256 of the
    // 1024 bytes and the rest stay zero.
    b[2 * c] = static_cast<uint8_t>(v), b[2 * c + 1] = static_cast<uint8_t>(v >> 8);
  }
  return b;
}

// A column-format reply: 256 u32 counts by row.
std::vector<uint8_t> column_reply(const std::function<uint32_t(int)>& f) {
  std::vector<uint8_t> b(1024, 0);
  for (int r = 0; r < 256; ++r)
    for (int i = 0; i < 4; ++i) b[4 * r + i] = static_cast<uint8_t>(f(r) >> (8 * i));
  return b;
}

class EyeTest : public bktest::SimTest {
 protected:
  // Swaps the fixture's server for one whose firmware carries a new Script, then connects to it.
  // Replies must be scripted after this call, because it discards the previous Script. The log is
  // cleared last, so frames() begins with the test's own first request.
  void start(uint16_t board = 5163) {
    auto fw = std::make_shared<bertsim::Firmware>(bertsim::profile_for(board));
    script = std::make_shared<Script>();
    fw->add_peripheral(script);
    server_->stop();
    server_ = std::make_unique<bertsim::Server>(fw);
    std::string error;
    address_ = bktest::fresh_loopback_address();
    ASSERT_TRUE(server_->start(address_, bertsim::kDefaultPort, &error)) << error;
    connect();
    clear_log();
  }
  // Rows answered from counts(row, column) (16-bit), the fast-eye register reading 0x4040.
  void script_rows(std::function<uint16_t(int, int)> counts, uint16_t fast_eye = 0x4040) {
    // The simulator reads these replies while it answers requests, so they are changed under the
    // firmware mutex.
    std::lock_guard<std::mutex> lock(fw().mutex());
    script->reads[{0, kFastEye}] = fast_eye;
    // Byte 3 of a scan request is the row. The count function is captured by value because it must
    // outlive this call.
    script->blocks = [counts](const bertsim::Request& r) { return row_reply(r.bytes[3], counts); };
  }
  int scan(int channel = 0) { return APIGetEye(0, channel, x.data(), y.data(), z.data()); }
  std::size_t frames_of(bertsim::FrameKind kind) const {
    std::size_t n = 0;
    for (const auto& f : frames()) n += f.request.kind == kind ? 1 : 0;
    return n;
  }

  std::shared_ptr<Script> script;
  // The -9 fill is a value no scan produces, so elements that a call left alone can be recognised.
  std::vector<double> x = std::vector<double>(kPoints, -9), y = std::vector<double>(kPoints, -9),
                      z = std::vector<double>(kPoints, -9);
};

// Error-free eye between rows 60..200 and columns 30..100, ratio 1.0 around it.
uint16_t box_eye(int r, int c) { return (r >= 60 && r <= 200 && c >= 30 && c <= 100) ? 0 : 25000; }
// Rails of ratio 1e-3 below row 50 and above row 205, open between.
uint16_t rails(int r, int) { return (r < 50 || r > 205) ? 25 : 0; }

std::string slurp(const fs::path& p) {
  std::ifstream f(p);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

}  // namespace

TEST_F(EyeTest, StandardScanFramesAndLayout) {
  start();
  // The largest count is 255 * 97 + 127 = 24862, which fits in 16 bits and stays below the 25000
  // that stands for ratio 1.0.
  script_rows([](int r, int c) { return static_cast<uint16_t>(r * 97 + c); });
  ASSERT_EQ(scan(), 1);
  const auto log = frames();
  // One write, one read and 256 row requests make 258 frames. More may follow, since a scan also
  // places the sampling point.
  ASSERT_GE(log.size(), 258u);
  EXPECT_EQ(log[0].request.kind, bertsim::FrameKind::RegisterWrite);
  EXPECT_EQ(log[0].request.address, kFastEye);
  EXPECT_EQ(log[0].request.value, 0);
  EXPECT_EQ(log[1].request.kind, bertsim::FrameKind::RegisterRead);
  EXPECT_EQ(log[1].request.address, kFastEye);
  for (int k = 0; k < 256; ++k) {
    const auto& r = log[2 + static_cast<std::size_t>(k)].request;
    ASSERT_EQ(r.kind, bertsim::FrameKind::ScanBlocks) << k;
    ASSERT_EQ(r.bytes[2], 0);
    ASSERT_EQ(r.bytes[3], k);
  }
  const double ps = x[0] / 128;  // X of column 0 is 128 phase steps
  // One unit interval at 10.3125 Gbit/s is about 96.97 ps, and a 129th of it is about 0.752 ps per
  // phase step.
  EXPECT_NEAR(ps, 1000.0 / 10.3125 / 129.0, 1e-9);
  // Samples both ends of row 0, a middle point and the last element. X falls as the column rises,
  // from 128 steps at column 0 to 1 step at column 127. Element 128 * 200 + 64 has Y 300 mV and Z
  // 19464 / 25000.
  for (int e : {0, 127, 128 * 200 + 64, kPoints - 1}) {
    const int r = e / 128, c = e % 128;
    EXPECT_DOUBLE_EQ(x[e], (128 - c) * ps) << e;
    EXPECT_DOUBLE_EQ(y[e], r * 1.5) << e;
    EXPECT_DOUBLE_EQ(z[e], (r * 97 + c) / 25000.0) << e;
  }
}

TEST_F(EyeTest, ClosedFastEyeIsNoEye) {
  start();
  // The scripted rows contain an open eye, so the failure can only come from the zero in the
  // fast-eye register.
  script_rows(box_eye, 0);
  EXPECT_EQ(scan(), 0);
  EXPECT_EQ(frames_of(bertsim::FrameKind::ScanBlocks), 0u);
  EXPECT_TRUE(writes_to(0, kOffset).empty());  // the sampling point stays
  for (double v : z) ASSERT_EQ(v, 1.0);
  // The arrays are still filled when the eye is closed, but here X rises with the column: column 5
  // is at 5 steps, where a full scan would put it at 123.
  EXPECT_DOUBLE_EQ(x[128 * 3 + 5], 5 * (1000.0 / 10.3125 / 129.0));
  double l, r, b, t;
  EXPECT_EQ(APIGetEyeMeasurements(0, 0, 1e-3, &l, &r, &b, &t), 0);  // not an acquisition
  EXPECT_EQ(l, -1.0);
}

TEST_F(EyeTest, AllZeroCountsPutTheSamplingPointAtOffsetZero) {
  start();
  script_rows([](int, int) { return uint16_t{0}; });
  ASSERT_EQ(scan(), 1);
  for (double v : z) ASSERT_EQ(v, 0.0);
  EXPECT_EQ(writes_to(0, kOffset), (std::vector<uint16_t>{0}));
  // Offset code 0 in the high byte and phase code 64 in the low byte give 64.
  EXPECT_EQ(writes_to(0, kSampling), (std::vector<uint16_t>{64}));
  EXPECT_EQ(APIGetPhaseShiftValue(0, 0), 0.0);
}

TEST_F(EyeTest, SamplingPointGoesToTheContourCentre) {
  start();
  script_rows(rails);
  ASSERT_EQ(scan(), 1);
  // The centre the contour analysis finds in the arrays the caller received.
  std::vector<double> zv(kPoints);
  // Keeps the ratios that count as valid, non-zero and below 0.08 or exactly 1.0, and zeroes the
  // others. The rails' 25 / 25000 = 0.001 passes.
  for (int i = 0; i < kPoints; ++i) zv[i] = (z[i] != 0 && (z[i] < 0.08 || z[i] == 1.0)) ? z[i] : 0;
  bertkit::ContourGrid g;
  double centre = 0;
  ASSERT_NE(g.Analyse(75, x.data(), y.data(), zv.data(), kPoints, &centre), bertkit::ContourGrid::kFailed);
  // The centre is in mV and a code is 1.5 mV, so the cast drops the fraction: 193 mV would give
  // 128.67 and code 128.
  const int code = static_cast<int>(centre / 1.5);
  EXPECT_GT(code, 120);  // near the middle of the open band
  EXPECT_LT(code, 160);
  EXPECT_EQ(writes_to(0, kOffset), (std::vector<uint16_t>{static_cast<uint16_t>(code)}));
  // Code 128, for example, would be written as 0x8040.
  EXPECT_EQ(writes_to(0, kSampling), (std::vector<uint16_t>{static_cast<uint16_t>(code << 8 | 64)}));
  // The getter returns the position before truncation, so it may have a fraction that the
  // registers lack.
  EXPECT_DOUBLE_EQ(APIGetPhaseShiftValue(0, 0), centre / 1.5);
}

TEST_F(EyeTest, MeasurementsOfTheLastScan) {
  start();
  double l = 0, r = 0, b = 0, t = 0;
  // Without a scan the call fails and sets all four results to -1.
  EXPECT_EQ(APIGetEyeMeasurements(0, 0, 1e-3, &l, &r, &b, &t), 0);
  EXPECT_EQ(std::vector<double>({l, r, b, t}), std::vector<double>(4, -1.0));
  script_rows(box_eye);
  ASSERT_EQ(scan(), 1);
  clear_log();
  ASSERT_EQ(APIGetEyeMeasurements(0, 0, 1e-3, &l, &r, &b, &t), 1);
  // The edges come from the stored scan, so measuring sends nothing to the instrument.
  EXPECT_TRUE(frames().empty());
  const double rate_ghz = 10.3125 / 1000;
  // X falls with the column, so the left edge belongs to the highest open column: column 100 is 28
  // steps, about 21.0 ps, and column 30 is 98 steps, about 73.7 ps.
  EXPECT_DOUBLE_EQ(l, (128 - 100) / 129.0 / rate_ghz);
  EXPECT_DOUBLE_EQ(r, (128 - 30) / 129.0 / rate_ghz);
  EXPECT_DOUBLE_EQ(b, 60 * 1.5);
  EXPECT_DOUBLE_EQ(t, 200 * 1.5);
}

TEST_F(EyeTest, MaskCountsTheViolatingPoints) {
  start();
  script_rows(rails);
  ASSERT_EQ(scan(), 1);
  const double ui = 1000.0 / 10.3125;
  // A small hexagon in the open band: nothing violates it; an upper limit at 300 mV is
  // crossed by every point of the 50 rows from 206 (309 mV) up, 128 each.
  const double p[13] = {0.3 * ui, 0.45 * ui, 0.55 * ui, 0.7 * ui, 0.4 * ui, 0.6 * ui, 190, 150, 230,
                        -1000, 1000, 160, 220};
  // Keeps the hexagon fixed and varies just the two limits, so a difference between the results is
  // due to the limits.
  auto test = [&](double lower, double upper) {
    return APICalculateMaskMeasurements(0, 0, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                        p[8], lower, upper, p[11], p[12]);
  };
  EXPECT_EQ(test(-1000, 1000), 0);
  // Rows 201 to 205 also lie above 300 mV, but their ratio is zero, so they are not violations.
  // Rows 206 to 255 give 50 * 128 = 6400.
  EXPECT_EQ(test(-1000, 300), 50 * 128);
  // A hexagon reaching into the lower rail (bottom at 60 mV: rows 40..49) violates there.
  EXPECT_EQ(APICalculateMaskMeasurements(0, 0, p[0], p[1], p[2], p[3], p[4], p[5], p[6], 60,
                                         p[8], -1000, 1000, p[11], p[12]) > 0,
            true);
}

TEST_F(EyeTest, EyeFileHoldsZOnePerLine) {
  start();
  // The process id keeps test programs that run at the same time out of each other's directory.
  const fs::path dir = fs::temp_directory_path() / ("bertkit-eye-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  // The file name contains local time, so the zone and the clock are both fixed. The milliseconds
  // are not padded: 045 appears as 45 in the name.
  setenv("TZ", "UTC", 1);
  tzset();
  setenv("BERTKIT_WALL_CLOCK_MS", "1709388309045", 1);
  const std::string eye_dir = dir.string() + "/";
  script_rows(rails);
  // Bathtub files on, eye files off: nothing is written.
  ASSERT_TRUE(APIConfigureApplication(0, "./clk/", eye_dir.c_str(), eye_dir.c_str(), 1, 0));
  ASSERT_EQ(scan(), 1);
  EXPECT_TRUE(fs::is_empty(dir));
  ASSERT_TRUE(APIConfigureApplication(0, "./clk/", "", eye_dir.c_str(), 0, 1));
  ASSERT_EQ(scan(), 1);
  const fs::path file = dir / "eyeChannel_0_Date-2024-03-02-Time-14-05-09-45.csv";
  ASSERT_TRUE(fs::exists(file));
  const std::string text = slurp(file);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), kPoints);
  EXPECT_EQ(text.substr(0, 9), "0.001000\n");  // row 0 is in the lower rail
  // Each line takes 9 bytes, six decimals and the newline included, so row 100 starts at byte 128
  // * 100 * 9 = 115200. That row is in the open band.
  EXPECT_EQ(text.substr(128 * 100 * 9, 9), "0.000000\n");
  // The environment belongs to the whole process, so a clock left fixed would carry over into
  // later tests.
  unsetenv("BERTKIT_WALL_CLOCK_MS");
  fs::remove_all(dir);
}

TEST_F(EyeTest, ParallelColumns) {
  start();
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    script->blocks = [](const bertsim::Request& r) {
      const int target = r.bytes[2], column = r.bytes[3];
      // The count spells out its origin: target 3, column 7, row 255 gives 3007255. A reply stored
      // in the wrong place would show up as a wrong number.
      return column_reply([=](int row) { return static_cast<uint32_t>(target * 1000000 + column * 1000 + row); });
    };
  }
  // The caller's arrays hold one full grid per channel, with channel j starting at kPoints * j,
  // whether or not it is enabled.
  std::vector<double> px(4 * kPoints, -9), py(4 * kPoints, -9), pz(4 * kPoints, -9);
  int enable[4] = {1, 0, 0, 1};
  ASSERT_EQ(APIGetEyeparallel(0, enable, 0, px.data(), py.data(), pz.data()), 1);
  EXPECT_EQ(writes_to(0, 0x300), (std::vector<uint16_t>{1000}));  // the gate, column 0 only
  clear_log();
  ASSERT_EQ(APIGetEyeparallel(0, enable, 7, px.data(), py.data(), pz.data()), 1);
  EXPECT_TRUE(writes_to(0, 0x300).empty());
  std::vector<std::pair<int, int>> asked;
  for (const auto& f : frames())
    if (f.request.kind == bertsim::FrameKind::ScanBlocks) asked.push_back({f.request.bytes[2], f.request.bytes[3]});
  // A call scans one column, with one request per enabled channel in rising channel order.
  EXPECT_EQ(asked, (std::vector<std::pair<int, int>>{{0, 7}, {3, 7}}));
  const double ps = 1000.0 / 10.3125 / 129.0;
  for (int j : {0, 3})
    for (int row : {0, 255}) {
      const int e = kPoints * j + 128 * row + 7;
      // X rises with the column in a parallel scan: column 7 is at 7 steps, not the 121 of a
      // single-channel scan.
      EXPECT_DOUBLE_EQ(px[e], 7 * ps);
      EXPECT_DOUBLE_EQ(py[e], row * 1.5);
      // Ratios here are counts over 10000, not 25000, and are not limited to 1: channel 3, row 255
      // gives 300.7255.
      EXPECT_DOUBLE_EQ(pz[e], (j * 1000000 + 7000 + row) / 10000.0);
    }
  EXPECT_EQ(pz[kPoints * 1 + 7], -9);  // channel 1 was not enabled
  EXPECT_EQ(pz[8], -9);                // column 8 not yet scanned

  // Nothing enabled: column 0 still programs the gate.
  clear_log();
  int none[4] = {0, 0, 0, 0};
  EXPECT_EQ(APIGetEyeparallel(0, none, 0, px.data(), py.data(), pz.data()), 1);
  EXPECT_EQ(writes_to(0, 0x300), (std::vector<uint16_t>{1000}));
  EXPECT_EQ(frames_of(bertsim::FrameKind::ScanBlocks), 0u);
  // A column outside the grid would be received past the channel's count matrix.
  clear_log();
  // The enable array still selects two channels, so it is the column that makes these calls fail.
  // 128 is the first index past the grid.
  for (int column : {-1, 128, 255}) EXPECT_EQ(APIGetEyeparallel(0, enable, column, px.data(), py.data(), pz.data()), 0);
  EXPECT_TRUE(frames().empty());
}

TEST_F(EyeTest, ChannelsOutsideTheStateFailWithoutTraffic) {
  start();
  double v = 0, l, r, b, t;
  // 16 is the first index past the state. Board 5163 itself has 4 channels, and this test says
  // nothing about indexes 4 to 15.
  for (int ch : {-1, 16, 1000}) {
    EXPECT_EQ(scan(ch), 0) << ch;
    EXPECT_EQ(APIGetEyeMeasurements(0, ch, 1e-3, &l, &r, &b, &t), 0) << ch;
    EXPECT_EQ(APICalculateMaskMeasurements(0, ch, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13), 0) << ch;
    EXPECT_EQ(APIBathTubVerticalOffset(0, ch, 5), 0) << ch;
    EXPECT_EQ(APIBathTubVerticalOffset_mv(0, ch, 5), 0) << ch;
    EXPECT_EQ(APIInnerEyeLevel(0, ch, 5), 0) << ch;
    EXPECT_EQ(APIOutterEyeLevel(0, ch, 5), 0) << ch;
    double levels[160], counts[160];
    EXPECT_EQ(APIGetPam4Histogram(0, ch, levels, counts), 0) << ch;
    EXPECT_EQ(APIGetPam4SignalToNoiseRatio(0, ch, &v), 0) << ch;
  }
  EXPECT_TRUE(frames().empty());
}

TEST_F(EyeTest, BathtubVerticalOffset) {
  start();
  struct Case {
    double mv;
    uint16_t code;
  } cases[] = {{450, 44}, {1.5, 1}, {2.9, 1}, {0, 0}, {-1.5, 0xFF}};
  for (const auto& c : cases) {
    clear_log();
    ASSERT_EQ(APIBathTubVerticalOffset_mv(0, 2, c.mv), 1);
    EXPECT_EQ(writes_to(2, kOffset), (std::vector<uint16_t>{c.code})) << c.mv;
  }
  clear_log();
  ASSERT_EQ(APIBathTubVerticalOffset(0, 1, 0x1234), 1);
  // The variant that takes a code also keeps only the low byte.
  EXPECT_EQ(writes_to(1, kOffset), (std::vector<uint16_t>{0x34}));
}

TEST_F(EyeTest, DeepSystemLoopbackSetsAndClearsBitZero) {
  start();
  // Register 0x200 selects chip register 0 of target 1, register 0x201 carries its value.
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    // Bits 4 to 7 start out set, so the expected 0xF1 and then 0xF0 show that the calls change bit
    // 0 and preserve the others.
    fw().set_chip_register(1, 0, 0x00F0);
  }
  ASSERT_EQ(APIEnable_Deep_System_Loopback_GB2(0), 1);
  EXPECT_EQ(writes_to(0, 0x200), (std::vector<uint16_t>{0}));
  EXPECT_EQ(writes_to(1, 0x201), (std::vector<uint16_t>{0x00F1}));
  clear_log();
  ASSERT_EQ(APIDisable_Deep_System_Loopback_GB2(0), 1);
  EXPECT_EQ(writes_to(1, 0x201), (std::vector<uint16_t>{0x00F0}));
  std::lock_guard<std::mutex> lock(fw().mutex());
  EXPECT_EQ(fw().chip_register(1, 0), 0x00F0);
}

TEST_F(EyeTest, Pam4EyeLevelsAreWrittenAndStored) {
  struct Case {
    uint16_t board;
    // The outer level's register depends on the board, while the inner level goes to 0x202 on
    // both.
    int outer_register;
  } cases[] = {{5163, 0x22A}, {5519, 0x22B}};
  for (const auto& c : cases) {
    start(c.board);
    ASSERT_EQ(APIInnerEyeLevel(0, 1, 300), 1);
    ASSERT_EQ(APIOutterEyeLevel(0, 1, 900), 1);
    EXPECT_EQ(writes_to(1, 0x202), (std::vector<uint16_t>{300})) << c.board;
    EXPECT_EQ(writes_to(1, c.outer_register), (std::vector<uint16_t>{900})) << c.board;
    double inner = 0, outer = 0;
    // Monitor items 31 and 50 return the inner and outer levels stored by the two calls above.
    ASSERT_EQ(APIMonitor(0, 1, 31, &inner), 1);
    ASSERT_EQ(APIMonitor(0, 1, 50, &outer), 1);
    EXPECT_EQ(inner, 300);
    EXPECT_EQ(outer, 900);
    APIDisconnect(0);
  }
}

TEST_F(EyeTest, Pam4Histogram) {
  start();
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    script->blocks = [](const bertsim::Request&) {
      std::vector<uint8_t> b(1024, 0xEE);  // bytes 640.. are not counts
      for (int k = 0; k < 160; ++k) {
        // Entry 7 has all 32 bits set to show how the count is read: as a signed number, so it
        // arrives as -1 and not 4294967295.
        const uint32_t v = k == 7 ? 0xFFFFFFFFu : static_cast<uint32_t>(k * 1000);
        for (int i = 0; i < 4; ++i) b[4 * k + i] = static_cast<uint8_t>(v >> (8 * i));
      }
      return b;
    };
  }
  double levels[160], counts[160];
  ASSERT_EQ(APIGetPam4Histogram(0, 2, levels, counts), 1);
  const auto log = frames();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].request.kind, bertsim::FrameKind::ScanBlock);
  EXPECT_EQ(log[0].request.bytes[2], 2);
  // Level k is k / 16 - 5, running from -5 at entry 0 through 0 at entry 80 to 4.9375 at entry
  // 159. These values are exact in binary.
  EXPECT_EQ(levels[0], -5.0);
  EXPECT_EQ(levels[80], 0.0);
  EXPECT_EQ(levels[159], 159 / 16.0 - 5);
  EXPECT_EQ(counts[7], -1.0);
  EXPECT_EQ(counts[159], 159000.0);
}

TEST_F(EyeTest, Pam4SignalToNoise) {
  struct Case {
    uint16_t board, value;
    double snr;
  } cases[] = {{5519, 100, 17.1}, {5661, 10, 27.1}, {5163, 253, 25.3}};
  for (const auto& c : cases) {
    start(c.board);
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      // Set after start(), which creates a new Script with an empty table for each board. The
      // key's 3 is the channel read below.
      script->reads[{3, 0x30E}] = c.value;
    }
    double snr = 0;
    ASSERT_EQ(APIGetPam4SignalToNoiseRatio(0, 3, &snr), 1);
    EXPECT_NEAR(snr, c.snr, 1e-12) << c.board;
    APIDisconnect(0);
  }
}
