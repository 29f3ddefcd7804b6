// Bathtub acquisitions and jitter through the C interface, against a firmware whose scan
// replies the test writes: the request frames, the count scalings of both families, the
// parallel layouts, the pattern-lock gate, the result files, the fit front ends and the
// jitter, width and height answers, and the refusals of channels outside the state.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "bertkit/bertkit.h"
#include "sim/wire/frame.h"
#include "support/sim_fixture.h"

using bertsim::FrameKind;
using bertsim::Request;

namespace {

// Upper tail of the standard normal distribution: 0.5 at z = 0, falling towards 0 as z grows and
// rising towards 1 for negative z.
double q_tail(double z) { return 0.5 * std::erfc(z / std::sqrt(2.0)); }

// Answers the bathtub frames with the replies the test set, per frame kind; the lock
// register reads 1 on the locked targets.
class CannedScans : public bertsim::Peripheral {
 public:
  std::map<FrameKind, std::vector<uint8_t>> replies;
  std::vector<int> locked = {0, 1, 2, 3};

  // A kind without a stored reply gives nullopt, so this peripheral leaves that frame unanswered.
  std::optional<std::vector<uint8_t>> on_extended(bertsim::Firmware&, const Request& r) override {
    auto it = replies.find(r.kind);
    if (it == replies.end()) return std::nullopt;
    return it->second;
  }
  std::optional<uint16_t> on_read(bertsim::Firmware&, int target, int address) override {
    if (address != 0x21C) return std::nullopt;
    // An empty list makes every target read 0, which is how a test takes the lock away.
    for (int t : locked)
      if (t == target) return uint16_t{1};
    return uint16_t{0};
  }
};

// Stores the low `width` bytes of v, lowest first: 0x1234 with width 2 becomes 34 12. The caller
// must have sized the block to hold them.
void put_le(std::vector<uint8_t>& b, std::size_t at, uint32_t v, int width) {
  for (int i = 0; i < width; ++i) b[at + static_cast<std::size_t>(i)] = (v >> (8 * i)) & 0xFF;
}

// A dual-Dirac bathtub: BER at phase x of a unit interval `ui` with crossings at 0 and ui.
double model_ber(double x, double ui, double dj, double rj) {
  // Each tail can come close to 1, so the sum is capped. At x = 0 with dj 4 and rj 1.5 the left
  // tail is taken at z = -1.33 and gives about 0.91, the right one almost nothing.
  return std::min(1.0, q_tail((x - dj / 2) / rj) + q_tail((ui - x - dj / 2) / rj));
}

// The standard family's (count, multiplier) pairs for a BER: the finest scaling that fits.
std::pair<uint16_t, uint16_t> encode_pair(double ber) {
  // The count must fit 16 bits. A BER of 1e-4 gives 163825 at 6553, which is too large, then 25000
  // at 1000, so the pair is (25000, 1000).
  for (int mult : {6553, 1000, 100, 10}) {
    const double count = std::round(ber * mult * 10.0 * 25000.0);
    if (count <= 65535) return {static_cast<uint16_t>(count), static_cast<uint16_t>(mult)};
  }
  // Multiplier 1 goes without the extra factor of ten: a BER of 0.5 becomes (12500, 1).
  return {static_cast<uint16_t>(std::min(65535.0, std::round(ber * 25000.0))), 1};
}

// Puts CannedScans into a bare firmware, so that a test decides the scan bytes and can compare the
// library's answer with numbers worked out by hand.
class BathtubTest : public bktest::SimTest {
 protected:
  static constexpr double kRate = 10.3125;
  // At 10.3125 the unit interval is about 96.97 ps and one step about 0.75 ps.
  const double ui = 1000.0 / kRate, step = ui / 129.0;

  // The peripheral is added before the server starts, and the log is cleared after connecting so
  // that it holds only the test's own traffic. Each call makes a new CannedScans, so replies must
  // be set after it.
  void start(uint16_t board = 5163) {
    auto profile = bertsim::profile_for(board);
    profile.line_rate = kRate;
    auto fw = std::make_shared<bertsim::Firmware>(profile);
    scans = std::make_shared<CannedScans>();
    fw->add_peripheral(scans);
    use_firmware(fw);
    connect(0);
    clear_log();
  }
  // The standard single-channel reply of a dual-Dirac bathtub.
  void set_standard_bathtub(double dj, double rj) {
    // 128 points of four bytes, count first and multiplier second, fill half of the block; the
    // rest stays zero.
    std::vector<uint8_t> b(1024, 0);
    for (int i = 0; i < 128; ++i) {
      auto [count, mult] = encode_pair(model_ber(i * step, ui, dj, rj));
      put_le(b, 4 * static_cast<std::size_t>(i), count, 2);
      put_le(b, 4 * static_cast<std::size_t>(i) + 2, mult, 2);
    }
    scans->replies[FrameKind::ScanBlock] = b;
  }
  std::vector<Request> requests(FrameKind kind) const {
    std::vector<Request> out;
    for (const auto& f : frames())
      if (f.request.kind == kind) out.push_back(f.request);
    return out;
  }
  std::shared_ptr<CannedScans> scans;
  // -7 cannot be a BER, so an entry that still holds it was not written by the call.
  std::vector<double> ps = std::vector<double>(1024, -7.0), ber = std::vector<double>(1024, -7.0);
};

TEST_F(BathtubTest, StandardBathtubDecodesPairsAndKeepsEveryPointAtItsPhase) {
  start();
  set_standard_bathtub(4.0, 1.5);
  ASSERT_EQ(APIGetBathTub(0, 2, ps.data(), ber.data()), 1);
  const auto scan = requests(FrameKind::ScanBlock);
  ASSERT_EQ(scan.size(), 1u);
  // The third byte carries the channel; the two after it are fixed for this scan.
  EXPECT_EQ(scan[0].bytes[2], 2);
  EXPECT_EQ(scan[0].bytes[3], 0x7F);
  EXPECT_EQ(scan[0].bytes[4], 0x7F);
  for (int i = 1; i < 128; ++i) {
    if (i == 64) continue;  // the centre entry belongs to neither half
    const double expected = model_ber(i * step, ui, 4.0, 1.5);
    // Allows half a count at the finest scaling, about 3e-10, plus a relative part for larger
    // BERs, whose scalings are coarser.
    EXPECT_NEAR(ber[static_cast<std::size_t>(i)], expected, 0.51 / 65530 / 25000 + expected * 1e-4)
        << i;
    EXPECT_DOUBLE_EQ(ps[static_cast<std::size_t>(i)], i * step);
  }
  // The reply holds 128 points, yet the phase axis is written one entry further.
  EXPECT_DOUBLE_EQ(ps[128], 128 * step);
  EXPECT_EQ(ber[129], -7.0);  // 129 entries, no more
}

// The plain bathtub reports success without a lock while the sweep and the vertical scan report
// failure; in all three cases no scan frame may go out.
TEST_F(BathtubTest, UnlockedPatternReturnsOneWithoutScanning) {
  start();
  scans->locked = {};
  EXPECT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  EXPECT_TRUE(requests(FrameKind::ScanBlock).empty());
  EXPECT_EQ(ber[0], -7.0);
  EXPECT_EQ(APIGetFullSweepBathTub(0, 0, 4, 1, 2, ps.data(), ber.data()), 0);
  EXPECT_EQ(APIGetVBathTub(0, 0, 64, ps.data(), ber.data()), 0);
  EXPECT_TRUE(requests(FrameKind::SweepBlock).empty());
  EXPECT_TRUE(requests(FrameKind::VerticalScan).empty());
}

// This board's reply is 64 counts of 32 bits instead of pairs. With the gate at 1000 the divisor
// is 10000, so point 10 with its count of 10000 reads 1.0.
TEST_F(BathtubTest, CalibratedStepBathtubCountsAgainstTheGate) {
  start(5968);
  ASSERT_EQ(APISetBERCounter(0, 1000), 1);
  std::vector<uint8_t> b(1024, 0);
  for (int i = 0; i < 64; ++i)
    put_le(b, 4 * static_cast<std::size_t>(i), static_cast<uint32_t>(1000 * i), 4);
  scans->replies[FrameKind::ScanBlock] = b;
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  EXPECT_DOUBLE_EQ(ber[10], 10000.0 / 10000.0);  // count / (gate x 10)
  // A unit interval split into 65 steps of about 1.49 ps, where the other family uses 129.
  EXPECT_DOUBLE_EQ(ps[10], 10 * 1000.0 / (10.3125 * 65));  // the step of the stored rate
  EXPECT_EQ(ber[64], -7.0);
}

// The reply is four blocks of 256 bytes, and the counts 1000 * (j + 1) + i tell which block and
// point a result came from.
TEST_F(BathtubTest, ParallelBathtubPlacesEachEnabledChannel) {
  start();
  ASSERT_EQ(APISetBERCounter(0, 100), 1);
  std::vector<uint8_t> b(1024, 0);
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 64; ++i)
      put_le(b, 256 * static_cast<std::size_t>(j) + 4 * static_cast<std::size_t>(i),
             static_cast<uint32_t>(1000 * (j + 1) + i), 4);
  scans->replies[FrameKind::ScanBlock] = b;
  struct Case {
    std::array<int, 4> enable;
    int selector;
    std::vector<int> filled_blocks;  // 64-entry blocks of ps/ber written
  };
  // Two enabled channels ask for selector 4 and fill their own blocks. One channel sends its own
  // number and fills the first block; none at all behaves like channel 0.
  const Case cases[] = {{{1, 0, 1, 0}, 4, {0, 2}}, {{0, 0, 1, 0}, 2, {0}}, {{0, 0, 0, 0}, 0, {0}}};
  for (const Case& c : cases) {
    clear_log();
    // Restores the marker, or blocks filled by the previous case would look written in this one.
    std::fill(ber.begin(), ber.end(), -7.0);
    ASSERT_EQ(APIGetBathTubparallel(0, c.enable.data(), ps.data(), ber.data()), 1);
    const auto scan = requests(FrameKind::ScanBlock);
    ASSERT_EQ(scan.size(), 1u);
    EXPECT_EQ(scan[0].bytes[2], c.selector);
    for (int block = 0; block < 4; ++block) {
      const bool filled = std::count(c.filled_blocks.begin(), c.filled_blocks.end(), block) > 0;
      const std::size_t at = 64 * static_cast<std::size_t>(block) + 5;
      if (!filled) {
        EXPECT_EQ(ber[at], -7.0) << block;
        continue;
      }
      // Several channels: block j holds channel j's counts; one channel: its block is the
      // reply's first.
      const int source = c.selector == 4 ? block : 0;
      // In the first case block 2 gives (3000 + 5) / 1000 = 3.005; with channel 2 alone the first
      // block gives 1.005. The values exceed 1 because the counts are chosen to be told apart, not
      // to be real BERs.
      EXPECT_DOUBLE_EQ(ber[at], (1000.0 * (source + 1) + 5) / (100 * 10)) << block;
      EXPECT_DOUBLE_EQ(ps[at], 5 * step);
    }
  }
}

// The fourth byte and the fifth carry the last two arguments unchanged, while the third argument,
// 4, scales the counts: 12800 / (4 * 25000) = 0.128 at the last of 129 points.
TEST_F(BathtubTest, FullSweepForwardsItsParametersAndScalesByTheGate) {
  start();
  std::vector<uint8_t> b(1024, 0);
  for (int i = 0; i < 129; ++i)
    put_le(b, 4 * static_cast<std::size_t>(i), static_cast<uint32_t>(i * 100), 4);
  scans->replies[FrameKind::SweepBlock] = b;
  ASSERT_EQ(APIGetFullSweepBathTub(0, 1, 4, 0x12, 0x34, ps.data(), ber.data()), 1);
  const auto sweep = requests(FrameKind::SweepBlock);
  ASSERT_EQ(sweep.size(), 1u);
  EXPECT_EQ(sweep[0].bytes[2], 1);
  EXPECT_EQ(sweep[0].bytes[3], 0x12);
  EXPECT_EQ(sweep[0].bytes[4], 0x34);
  EXPECT_DOUBLE_EQ(ber[128], 12800.0 / (4 * 25000.0));
  EXPECT_DOUBLE_EQ(ps[128], 128 * step);
  EXPECT_EQ(ber[129], -7.0);
}

// The largest count, 2550, fits either width. It reads 0.102 from 16-bit counts over 25000 and
// 0.255 from 32-bit counts over 10000, so a mix-up of width or divisor shows.
TEST_F(BathtubTest, VerticalBathtubReadsBothCountWidths) {
  struct Case {
    uint16_t board;
    int width;
    double divisor;
  };
  for (const Case& c : {Case{5163, 2, 25000.0}, Case{5816, 4, 10000.0}}) {
    // Replaces the simulator and reconnects device 0 for each board, which also gives an empty
    // log, so one request is expected per round.
    start(c.board);
    std::vector<uint8_t> b(1024, 0);
    for (int i = 0; i < 256; ++i)
      put_le(b, static_cast<std::size_t>(c.width * i), static_cast<uint32_t>(i * 10), c.width);
    scans->replies[FrameKind::VerticalScan] = b;
    ASSERT_EQ(APIGetVBathTub(0, 0, 77, ps.data(), ber.data()), 1) << c.board;
    const auto v = requests(FrameKind::VerticalScan);
    ASSERT_EQ(v.size(), 1u);
    EXPECT_EQ(v[0].bytes[3], 77);
    EXPECT_DOUBLE_EQ(ber[255], 2550.0 / c.divisor) << c.board;
    if (c.board == 5163) {
      EXPECT_DOUBLE_EQ(ps[255], 255 * 1.5);
    }
    EXPECT_EQ(ber[256], -7.0);
  }
}

// Follows one channel through its states: no fit, a curve only, a fitted model, and a model made
// stale by a new acquisition. The order of the calls is what is tested, as each answer depends on
// the calls before it.
TEST_F(BathtubTest, FitGivesTheModelAndJitterReadsItBelow1e4Only) {
  start();
  set_standard_bathtub(4.0, 1.5);
  double dj = -1, rj = -1, tj = 0;
  // The -1 presets show that the call writes zeros when there is no fit, rather than leaving its
  // outputs alone.
  ASSERT_EQ(APIReadRJDJ(0, 0, &dj, &rj), 1);  // before any fit
  EXPECT_EQ(dj, 0.0);
  EXPECT_EQ(rj, 0.0);
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  // Before the fit the jitter comes from the curve's crossings.
  ASSERT_EQ(APICalculateJitter(0, 0, 1e-6, &tj), 1);
  // Kept to compare with the answers after the fit, which must differ at 1e-6 and be identical at
  // 1e-3.
  const double crossing_tj = tj;
  ASSERT_EQ(APICalculateJitter(0, 0, 1e-3, &tj), 1);
  const double crossing_tj_1e3 = tj;
  // Also writes the model curve over ps and ber, which the search for the centre below relies on.
  ASSERT_EQ(APICalculateBathtubDualDirac(0, 0, ps.data(), ber.data()), 1);
  ASSERT_EQ(APIReadRJDJ(0, 0, &dj, &rj), 1);
  EXPECT_NEAR(rj, 1.5, 0.15);
  EXPECT_NEAR(dj, 4.0, 0.4);
  ASSERT_EQ(APICalculateJitter(0, 0, 1e-12, &tj), 1);
  // 14.069 is twice the normal quantile for 1e-12, as 9.507 is for 1e-6. With dj 4 and rj 1.5 the
  // total is about 25.1 ps.
  EXPECT_NEAR(tj, dj + 14.069 * rj, 1e-9);
  ASSERT_EQ(APICalculateJitter(0, 0, 1e-6, &tj), 1);
  EXPECT_NEAR(tj, dj + 9.507 * rj, 1e-9);
  EXPECT_NE(tj, crossing_tj);
  ASSERT_EQ(APICalculateJitter(0, 0, 1e-3, &tj), 1);  // above 1e-4: the curve again
  EXPECT_EQ(tj, crossing_tj_1e3);
  // 6.18 is the factor the model would use at 1e-3, so a difference shows that the model did not
  // give this answer.
  EXPECT_GT(std::fabs(tj - (dj + 6.18 * rj)), 1e-6);
  double width = 0;
  ASSERT_EQ(APICalculateDeep_EyeWidth(0, 0, 1e-12, &width), 1);
  // The eye width is what the jitter leaves of the unit interval, here about 71.9 ps.
  EXPECT_NEAR(width, ui - (dj + 14.069 * rj), 1e-9);
  // The model curve reaches 1e-15 on both sides of its one (0, 0) point.
  int centre = 1;
  while (ber[static_cast<std::size_t>(centre)] != 0.0) ++centre;
  EXPECT_NEAR(ber[static_cast<std::size_t>(centre) - 1], 1e-15, 1e-24);
  EXPECT_NEAR(ber[static_cast<std::size_t>(centre) + 1], 1e-15, 1e-24);
  // A new acquisition makes the model stale: the width comes from the crossings.
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  // Asked at 1e-6 because crossing_tj was taken there; the reply is unchanged, so the same
  // crossings must come back.
  ASSERT_EQ(APICalculateDeep_EyeWidth(0, 0, 1e-6, &width), 1);
  EXPECT_NEAR(width, ui - crossing_tj, 1e-9);
}

TEST_F(BathtubTest, CurveThatIsNoBathtubReturnsTheStoredPoints) {
  start();
  std::vector<uint8_t> b(1024, 0);
  // BER rising from the left edge to the centre and falling to the right edge.
  for (int i = 0; i < 128; ++i) {
    // The exponent runs from -8 at the left edge to -2 at point 64 and back down, the opposite of
    // a bathtub's shape.
    const double v = std::pow(10.0, -8.0 + 6.0 * (1.0 - std::fabs(i - 64) / 64.0));
    auto [count, mult] = encode_pair(v);
    put_le(b, 4 * static_cast<std::size_t>(i), count, 2);
    put_le(b, 4 * static_cast<std::size_t>(i) + 2, mult, 2);
  }
  scans->replies[FrameKind::ScanBlock] = b;
  ASSERT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  // A copy, because the fit call writes to the same arrays.
  const std::vector<double> measured(ber.begin(), ber.begin() + 128);
  EXPECT_EQ(APICalculateBathtubDualDirac(0, 0, ps.data(), ber.data()), 0);
  for (int i = 0; i < 128; ++i)
    EXPECT_EQ(ber[static_cast<std::size_t>(i)], measured[static_cast<std::size_t>(i)]) << i;
  EXPECT_EQ(ber[500], 0.0);  // the rest of the 1024 entries is cleared
  double tj = 0;
  // With neither a model nor usable crossings the call fails and sets the output to -1.
  EXPECT_EQ(APICalculateJitter(0, 0, 1e-12, &tj), 0);
  EXPECT_EQ(tj, -1.0);
}

// Counts the lines of each file written, first with a folder that exists and then with one that
// does not.
TEST_F(BathtubTest, ResultFilesOneLinePerPoint) {
  start();
  set_standard_bathtub(4.0, 1.5);
  const auto dir =
      std::filesystem::temp_directory_path() / ("bertkit-bathtub-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string prefix = dir.string() + "/";
  ASSERT_TRUE(APIConfigureApplication(0, "./clk/", prefix.c_str(), "", 1, 0));
  ASSERT_EQ(APIGetBathTub(0, 3, ps.data(), ber.data()), 1);
  ASSERT_EQ(APIGetVBathTub(0, 3, 64, ps.data(), ber.data()), 1);
  std::map<std::string, int> lines;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path());
    std::string line, name = e.path().filename().string();
    int n = 0;
    while (std::getline(in, line)) ++n;
    // Cuts the name before its date so that the key is predictable. A file that was not written
    // reads as 0 lines in the checks below.
    lines[name.substr(0, name.find("_Date-"))] = n;
  }
  EXPECT_EQ(lines["BathTub_3"], 128);
  EXPECT_EQ(lines["VerticalBathTub_3"], 256);
  // A directory that does not exist: the data is delivered, the call reports the failure.
  const std::string missing = prefix + "no-such-folder/";
  ASSERT_TRUE(APIConfigureApplication(0, "./clk/", missing.c_str(), "", 1, 0));
  std::fill(ber.begin(), ber.end(), -7.0);
  EXPECT_EQ(APIGetBathTub(0, 3, ps.data(), ber.data()), 0);
  EXPECT_NE(ber[1], -7.0);
  std::filesystem::remove_all(dir);
  // Sets the output path back to empty after the folder is gone, so later calls on this device do
  // not aim at it.
  APIConfigureApplication(0, "./clk/", "", "", 0, 0);
}

TEST_F(BathtubTest, ABlockThatDoesNotArriveFailsTheAcquisition) {
  start();
  set_standard_bathtub(4.0, 1.5);
  // The filter limits the fault to the scan frame, so the lock read before it still succeeds and
  // the failure comes from the missing block alone.
  server().inject(bertsim::Fault{bertsim::Fault::Kind::NoReply},
                  [](const Request& r) { return r.kind == FrameKind::ScanBlock; });
  EXPECT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 0);
  EXPECT_EQ(ber[0], -7.0);
  // The fault is spent: the next bathtub gets its block.
  EXPECT_EQ(APIGetBathTub(0, 0, ps.data(), ber.data()), 1);
  EXPECT_NE(ber[1], -7.0);
}

// Tries one channel below the range, 16 as the first one above it, and one far outside, on
// acquisitions and calculations alike.
TEST_F(BathtubTest, ChannelsOutsideTheStateAreRefusedWithoutTraffic) {
  start();
  double v = 0, w = 0;
  const int enable[4] = {1, 0, 0, 0};
  for (int channel : {-1, 16, 1000}) {
    EXPECT_EQ(APIGetBathTub(0, channel, ps.data(), ber.data()), 0);
    EXPECT_EQ(APIGetFullSweepBathTub(0, channel, 1, 0, 0, ps.data(), ber.data()), 0);
    EXPECT_EQ(APIGetVBathTub(0, channel, 0, ps.data(), ber.data()), 0);
    EXPECT_EQ(APICalculateBathtubDualDirac(0, channel, ps.data(), ber.data()), 0);
    EXPECT_EQ(APICalculateVerticalBathtubDualDirac(0, channel, ps.data(), ber.data()), 0);
    EXPECT_EQ(APICalculateJitter(0, channel, 1e-12, &v), 0);
    EXPECT_EQ(APICalculateVerticalJitter(0, channel, 1e-12, &v), 0);
    EXPECT_EQ(APIReadRJDJ(0, channel, &v, &w), 0);
    EXPECT_EQ(APIReadVerticalRJDJ(0, channel, &v, &w), 0);
    EXPECT_EQ(APICalculateDeep_EyeWidth(0, channel, 1e-12, &v), 0);
    EXPECT_EQ(APICalculateDeep_eyeHeight(0, channel, 1e-12, &v), 0);
  }
  // Null arrays are refused in the same way, the enable list as well as an output.
  EXPECT_EQ(APIGetBathTubparallel(0, nullptr, ps.data(), ber.data()), 0);
  EXPECT_EQ(APIGetBathTubparallel(0, enable, nullptr, ber.data()), 0);
  // start() emptied the log, so this covers every call above: not even a lock read was sent.
  EXPECT_TRUE(frames().empty());
  EXPECT_EQ(ber[0], -7.0);
}

}  // namespace
