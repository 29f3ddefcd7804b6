// The simulated instrument's scan answers, decoded here by their documented formats and
// held against the signal model. The instrument is driven in-process (frames handed to
// its firmware), so nothing travels on any network.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "sim/firmware/channel_model.h"
#include "sim/firmware/instrument.h"
#include "sim/physics/link_state.h"
#include "sim/options.h"
#include "sim/physics/scan_model.h"
#include "sim/physics/signal_model.h"
#include "support/channel_fixture.h"

namespace {

using bertsim::Firmware;
using bertsim::ScanGrid;
using bertsim::SignalModel;

constexpr int kGateLow = 0x300, kGateHigh = 0x301;

struct Impairment {
  double rate, rj, dj, amplitude, noise;
};

class Instrument {
 public:
  explicit Instrument(uint16_t board, const Impairment& im = {10.3125, 0.5, 4.0, 200.0, 4.0})
      : fw_(bertsim::make_instrument(bertsim::profile_for(board))) {
    scans().set_ideal(true);  // every answer is checked against the ideal model's forms
    for (int ch = 0; ch < 8; ++ch) {
      channels().set_line_rate(ch, im.rate);
      auto& in = fw_->find<bertsim::LinkStateModel>()->at(ch).intrinsic;
      in.rj_ps = im.rj;
      in.dj_ps = im.dj;
      in.amplitude_mv = im.amplitude;
      in.noise_mv = im.noise;
      write(ch, 538, 1);  // transmitter on
      write(ch, 539, 1);  // receiver on: the same (default) pattern on both sides locks
    }
  }

  Firmware& fw() { return *fw_; }
  bertsim::ChannelModel& channels() { return *fw_->find<bertsim::ChannelModel>(); }
  bertsim::ScanModel& scans() { return *fw_->find<bertsim::ScanModel>(); }
  bertsim::LinkState& link(int ch) { return fw_->find<bertsim::LinkStateModel>()->at(ch); }

  void write(int target, int address, uint16_t value) { fw_->write_register(target, address, value); }
  uint16_t read(int target, int address) { return fw_->read_register(target, address); }
  void gate(uint32_t g) {
    for (int t : {0, 4}) {
      write(t, kGateHigh, static_cast<uint16_t>(g >> 16));
      write(t, kGateLow, static_cast<uint16_t>(g & 0xFFFF));
    }
  }

  // One extended frame: F1 sub target b3 b4.
  std::vector<uint8_t> block(uint8_t sub, int target, uint8_t b3, uint8_t b4) {
    uint8_t frame[bertsim::kRequestSize] = {0xF1, sub, static_cast<uint8_t>(target), b3, b4};
    auto reply = fw_->extended(bertsim::Request::decode(frame));
    EXPECT_EQ(reply.size(), bertsim::kMaxReply);
    reply.resize(bertsim::kMaxReply);
    return reply;
  }
  std::vector<uint8_t> eye_block(int target, int k) { return block(0x02, target, static_cast<uint8_t>(k), 0); }
  std::vector<uint8_t> single_block(int target) { return block(0x02, target, 0x7F, 0x7F); }

  SignalModel model(int ch) { return SignalModel(bertsim::received_signal(*fw_, ch)); }
  ScanGrid grid(int ch) { return ScanGrid::of(fw_->profile().board_type, channels().line_rate(*fw_, ch)); }

 private:
  std::shared_ptr<Firmware> fw_;
};

uint32_t u16(const std::vector<uint8_t>& b, int i) { return b[2 * i] | (b[2 * i + 1] << 8); }
uint32_t u32(const std::vector<uint8_t>& b, int i) {
  uint32_t v;
  std::memcpy(&v, b.data() + 4 * i, 4);
  return v;
}

// Point i of a standard single bathtub: its dwell m and BER count / m / 25000.
double dwell(const std::vector<uint8_t>& b, int i) {
  const uint32_t field = u16(b, 2 * i + 1);
  return field == 1 ? 1.0 : 10.0 * field;
}
double pair_ber(const std::vector<uint8_t>& b, int i) { return u16(b, 2 * i) / dwell(b, i) / 25000.0; }

// Number of consecutive points around `centre` whose BER is below `threshold`.
int opening(const std::vector<double>& ber, int centre, double threshold) {
  if (!(ber[centre] < threshold)) return 0;
  int lo = centre, hi = centre;
  while (lo > 0 && ber[lo - 1] < threshold) --lo;
  while (hi + 1 < static_cast<int>(ber.size()) && ber[hi + 1] < threshold) ++hi;
  return hi - lo + 1;
}

const Impairment kSettings[] = {{10.3125, 0.5, 4.0, 200.0, 4.0},
                                {25.78125, 1.5, 6.0, 160.0, 3.0},
                                {5.0, 4.0, 30.0, 120.0, 6.0}};

// The eye's rows and columns, decoded as the instrument's families send them, open
// exactly as wide and as high as the model says at the same threshold (within a code).
TEST(SimScan, EyeBlocksOpenAsTheModelSays) {
  const double threshold = 1e-3;
  for (uint16_t board : {5163, 5968}) {
    for (const auto& s : kSettings) {
      SCOPED_TRACE(testing::Message() << "board " << board << ", " << s.rate << " Gb/s, RJ " << s.rj);
      Instrument in(board, s);
      const ScanGrid g = in.grid(0);
      const SignalModel m = in.model(0);
      std::vector<double> centre_row(static_cast<std::size_t>(g.columns)), centre_column(256);
      if (g.calibrated_step) {
        in.gate(1000);
        for (int c = 0; c < g.columns; ++c) {
          const auto b = in.eye_block(0, c);
          centre_row[static_cast<std::size_t>(c)] = u32(b, g.centre_offset) / 10000.0;
          if (c == g.centre_phase)
            for (int r = 0; r < 256; ++r) centre_column[static_cast<std::size_t>(r)] = u32(b, r) / 10000.0;
        }
      } else {
        in.write(0, 0x30C, 0);  // the eye scan's fast-eye probe: row format
        for (int r = 0; r < 256; ++r) {
          const auto b = in.eye_block(0, r);
          centre_column[static_cast<std::size_t>(r)] = u16(b, g.centre_phase) / 25000.0;
          if (r == g.centre_offset)
            for (int c = 0; c < g.columns; ++c) centre_row[static_cast<std::size_t>(c)] = u16(b, c) / 25000.0;
        }
      }
      const double ps_per_code = m.unit_interval_ps() / g.codes_per_ui;
      const int width = opening(centre_row, g.centre_phase, threshold);
      const int height = opening(centre_column, g.centre_offset, threshold);
      EXPECT_NEAR(width * ps_per_code, m.eye_width_at(threshold), ps_per_code);
      EXPECT_NEAR(height * g.step_mv, m.eye_height_at(threshold), g.step_mv);
      EXPECT_NEAR(height * g.step_mv, s.amplitude - m.vertical_closure_at(threshold), g.step_mv);
    }
  }
}

// The standard family's single bathtub keeps BERs far below 1 / 25000 representable:
// decoded as count / m / 25000 it follows the model to half a count of a dwell of up to
// 1.6e10 bits, and its 1e-9 crossings are the model's total jitter apart.
TEST(SimScan, StandardBathtubPairsKeepLowBersRepresentable) {
  for (const auto& s : kSettings) {
    SCOPED_TRACE(s.rate);
    Instrument in(5163, s);
    const SignalModel m = in.model(0);
    const ScanGrid g = in.grid(0);
    const auto b = in.single_block(0);
    std::vector<double> ber(128);
    for (int i = 0; i < 128; ++i) {
      ASSERT_NE(u16(b, 2 * i + 1), 0u) << i;
      const double mult = dwell(b, i);
      ber[static_cast<std::size_t>(i)] = pair_ber(b, i);
      const double expected = m.error_ratio(g.phase_ps(i, m.unit_interval_ps()), 0.0);
      // Within half a count of the dwell the instrument chose, which is long enough to
      // hold a part in a thousand down to 1e-7.
      EXPECT_NEAR(ber[static_cast<std::size_t>(i)], expected, 0.5 / mult / 25000.0) << i;
      if (expected > 1e-7) {
        EXPECT_NEAR(ber[static_cast<std::size_t>(i)] / expected, 1.0, 1e-3) << i;
      }
      if (expected >= 1e-10) {
        EXPECT_GT(ber[static_cast<std::size_t>(i)], 0.0) << i;
      }
    }
    const double ps_per_code = m.unit_interval_ps() / g.codes_per_ui;
    EXPECT_NEAR(opening(ber, 64, 1e-9) * ps_per_code, m.unit_interval_ps() - m.total_jitter_at(1e-9),
                ps_per_code);
  }
}

// The 32-bit answers (calibrated-step bathtub, full sweep, parallel bathtub, column eye)
// scale with the gate as their readers divide by it.
TEST(SimScan, WideCountsScaleWithTheGate) {
  Instrument cal(5968, {10.0, 2.0, 10.0, 200.0, 4.0});
  const SignalModel m = cal.model(0);
  const ScanGrid g = cal.grid(0);
  for (uint32_t gate : {1000u, 100000u}) {
    SCOPED_TRACE(gate);
    cal.gate(gate);
    const auto bathtub = cal.single_block(1);  // calibrated-step family: 64 u32
    const auto sweep = cal.block(0x03, 1, 7, 9);
    for (int i = 0; i < 64; ++i) {
      const double expected = m.error_ratio(g.phase_ps(i, m.unit_interval_ps()), 0.0);
      EXPECT_NEAR(u32(bathtub, i) / (gate * 10.0), expected, 0.5 / (gate * 10.0)) << i;
      EXPECT_NEAR(u32(sweep, i) / (gate * 25000.0), expected, 0.5 / (gate * 25000.0)) << i;
    }
    // The sweep runs on to phase code 128, a second unit interval on this family.
    for (int i = 64; i < 129; ++i)
      EXPECT_NEAR(u32(sweep, i) / (gate * 25000.0), m.error_ratio(g.phase_ps(i, m.unit_interval_ps()), 0.0),
                  0.5 / (gate * 25000.0))
          << i;
    EXPECT_EQ(u32(sweep, 129), 0u);
  }
}

// One frame (F1 02 .. 7F 7F) serves the single bathtub, the parallel bathtub and the PAM4
// histogram; the commands before it choose, as the acquisitions send them.
TEST(SimScan, TheSingleBlockFollowsTheAcquisitionBeforeIt) {
  struct Step {
    const char* what;
    std::function<void(Instrument&)> before;
    int target;
    const char* format;  // "pairs", "parallel4", "u32"
  };
  const Step steps[] = {
      {"plain", [](Instrument&) {}, 1, "pairs"},
      {"single bathtub, gate never set", [](Instrument& in) { in.read(1, 0x21B); in.read(1, 0x21C); in.gate(0); }, 1, "pairs"},
      {"parallel of several", [](Instrument& in) { in.gate(1000); }, 4, "parallel4"},
      {"parallel of one", [](Instrument& in) { in.gate(1000); }, 2, "u32"},
      {"single bathtub after a gate", [](Instrument& in) { in.gate(1000); in.read(2, 0x21B); in.read(2, 0x21C); }, 2, "pairs"},
      {"parallel after a lock read", [](Instrument& in) { in.read(3, 0x21C); in.gate(1000); }, 3, "u32"},
  };
  for (const auto& st : steps) {
    SCOPED_TRACE(st.what);
    Instrument in(5163);
    st.before(in);
    const SignalModel m = in.model(0);
    const ScanGrid g = in.grid(0);
    const auto b = in.single_block(st.target);
    const std::string format = st.format;
    const double edge = m.error_ratio(g.phase_ps(1, m.unit_interval_ps()), 0.0);
    if (format == "pairs") {
      EXPECT_NEAR(pair_ber(b, 1), edge, 1e-3 * edge);
    } else {
      const int channels = format == "parallel4" ? 4 : 1;
      for (int j = 0; j < 4; ++j)
        EXPECT_EQ(u32(b, 64 * j + 1), j < channels ? std::round(edge * 1000 * 10) : 0.0) << j;
    }
  }
}

TEST(SimScan, StandardEyeBlocksTurnToColumnsForTheParallelScan) {
  Instrument in(5163);
  const ScanGrid g = in.grid(0);
  const SignalModel m = in.model(0);
  in.gate(1000);  // the parallel scan's first column
  auto b = in.eye_block(2, 5);
  EXPECT_EQ(u32(b, 10), std::round(m.error_ratio(g.phase_ps(5, m.unit_interval_ps()), g.offset_mv(10)) * 1e4));
  in.write(2, 0x30C, 0);  // the single scan's probe
  b = in.eye_block(2, 5);
  EXPECT_EQ(u16(b, 10), std::round(m.error_ratio(g.phase_ps(10, m.unit_interval_ps()), g.offset_mv(5)) * 25000));
}

TEST(SimScan, VerticalBathtubInBothFamilies) {
  for (uint16_t board : {5163, 5853}) {
    SCOPED_TRACE(board);
    Instrument in(board, {10.0, 1.0, 5.0, 150.0, 5.0});
    const ScanGrid g = in.grid(0);
    const SignalModel m = in.model(0);
    const auto b = in.block(0x04, 0, static_cast<uint8_t>(g.centre_phase), 0x7F);
    std::vector<double> ber(256);
    for (int r = 0; r < 256; ++r)
      ber[static_cast<std::size_t>(r)] = g.calibrated_step ? u32(b, r) / 10000.0 : u16(b, r) / 25000.0;
    EXPECT_NEAR(opening(ber, 128, 1e-3) * g.step_mv, m.eye_height_at(1e-3), g.step_mv);
    EXPECT_EQ(ber[0], 1.0);  // below the lower rail every bit errs
  }
}

// The bathtubs and the BER counters sample where the host put the sampling point.
TEST(SimScan, SamplingPointsOfTheCountersAndTheBathtub) {
  Instrument in(5163, {10.0, 1.0, 4.0, 200.0, 4.0});
  const ScanGrid g = in.grid(0);
  const SignalModel m = in.model(0);
  const double ui = m.unit_interval_ps();
  // Power-on: the centre; a gated count there finds nothing.
  in.gate(4000);
  in.write(0, 0x302, 0);
  EXPECT_EQ(in.read(0, 0x303), 0);
  struct Case {
    int phase, offset;
  } cases[] = {{3, 128}, {124, 128}, {64, 65}, {60, 190}};
  for (const auto& c : cases) {
    in.write(0, 0x30A, static_cast<uint16_t>((c.offset << 8) | c.phase));
    in.write(0, 0x302, 0);
    const double errors = in.read(0, 0x303) + 65536.0 * in.read(0, 0x304);
    const double expected = m.error_ratio(g.phase_ps(c.phase, ui), g.offset_mv(c.offset)) * 4000 * 25000;
    EXPECT_NEAR(errors, expected, 1.0 + 1e-9 * expected) << c.phase << " " << c.offset;
  }
  // A given ratio wins over the model.
  in.channels().set_error_ratio(0, 1e-5);
  in.write(0, 0x302, 0);
  EXPECT_EQ(in.read(0, 0x303), 1000);
  // The horizontal bathtub takes its offset from 0x30B.
  in.write(0, 0x30B, 70);
  const auto b = in.block(0x03, 0, 0, 0);
  EXPECT_NEAR(u32(b, 64) / (4000.0 * 25000), m.error_ratio(0.0, g.offset_mv(70)), 0.5 / (4000.0 * 25000));
}

TEST(SimScan, FastDiamondIsTheOpeningAtItsBer) {
  for (uint16_t board : {5163, 5816, 5968}) {
    SCOPED_TRACE(board);
    Instrument in(board, {10.3125, 0.7, 5.0, 180.0, 3.0});
    const ScanGrid g = in.grid(0);
    const SignalModel m = in.model(0);
    const uint16_t v = in.read(0, 0x30C);
    const double ps_per_code = m.unit_interval_ps() / g.codes_per_ui;
    EXPECT_EQ(v & 0xFF, std::floor(m.eye_width_at(bertsim::kFastDiamondBer) / ps_per_code));
    EXPECT_EQ(v >> 8, std::min(255.0, std::floor(m.eye_height_at(bertsim::kFastDiamondBer) / g.step_mv)));
    in.write(0, 538, 0);  // no signal: no eye
    EXPECT_EQ(in.read(0, 0x30C), 0);
  }
}

TEST(SimScan, Pam4HistogramAndSignalToNoise) {
  for (uint16_t board : {5519, 5163}) {
    SCOPED_TRACE(board);
    Instrument in(board, {26.5625, 0.5, 4.0, 240.0, 5.0});
    in.write(1, 0x202, 40);  // the inner eye level: the receiver works on PAM4
    const auto b = in.single_block(1);
    std::vector<double> counts(160);
    for (int k = 0; k < 160; ++k) counts[static_cast<std::size_t>(k)] = static_cast<int32_t>(u32(b, k));
    EXPECT_NEAR(std::accumulate(counts.begin(), counts.end(), 0.0), 1048576.0, 160.0);
    // The four levels -3, -1, 1, 3 of 40 mV units; the noise of 5 mV is 1/8 unit, so a
    // bin of 1/16 unit around a level holds 2 Q(-1/4) - 1 of its quarter.
    for (int peak : {32, 64, 96, 128})
      EXPECT_NEAR(counts[static_cast<std::size_t>(peak)] / 262144.0, 1.0 - 2.0 * bertsim::gaussian_tail(0.25),
                  1e-4);
    EXPECT_EQ(counts[80], 0.0);  // between the middle levels, 8 sigma from both
    const double snr = 20.0 * std::log10(40.0 / 5.0);
    const double v = in.read(1, 0x30E);
    const double decoded = board == 5519 ? 37.1 - 10.0 * std::log10(v) : v / 10.0;
    EXPECT_NEAR(decoded, snr, 0.05);
  }
  // A channel that never went PAM4 answers its bathtub.
  Instrument in(5519);
  const auto b = in.single_block(2);
  EXPECT_NE(u16(b, 1), 0u);  // the multiplier field of the first pair
}

TEST(SimScan, PoissonCountsAreSeededDrawsAroundTheExpectation) {
  auto sweep = [](uint64_t seed) {
    Instrument in(5163, {10.0, 3.0, 4.0, 200.0, 4.0});
    in.scans().set_poisson(seed);
    in.gate(1000);
    return in.block(0x03, 0, 0, 0);
  };
  EXPECT_EQ(sweep(7), sweep(7));
  EXPECT_NE(sweep(7), sweep(8));
  Instrument in(5163, {10.0, 3.0, 4.0, 200.0, 4.0});
  in.gate(1000);
  const auto expected = in.block(0x03, 0, 0, 0);
  const auto drawn = sweep(7);
  double chi2 = 0.0;
  int points = 0;
  for (int i = 0; i < 129; ++i) {
    const double e = u32(expected, i);
    if (e < 20) continue;
    chi2 += (u32(drawn, i) - e) * (u32(drawn, i) - e) / e;
    ++points;
  }
  ASSERT_GT(points, 10);
  EXPECT_LT(chi2 / points, 3.0);
}

TEST(SimScan, WithoutASignalOrAReceiver) {
  Instrument in(5163);
  in.channels().cable(0, 1);
  in.write(1, 527, 9);  // the generator sends another pattern: unlocked, half the bits err
  in.gate(1000);
  const auto b = in.block(0x03, 0, 0, 0);
  for (int i : {0, 64, 128}) EXPECT_EQ(u32(b, i), 0.5 * 1000 * 25000) << i;
  in.write(1, 539, 0);  // receiver off: compares nothing
  for (const auto& blk : {in.block(0x03, 1, 0, 0), in.single_block(1), in.eye_block(1, 128), in.block(0x04, 1, 64, 0x7F)})
    EXPECT_EQ(blk, std::vector<uint8_t>(1024, 0));
  // Targets past the sixteen answer zeros.
  EXPECT_EQ(in.block(0x03, 200, 0, 0), std::vector<uint8_t>(1024, 0));
}

// The signal options reach the link state of the channels they name, later ones winning.
TEST(SimScan, SignalOptionsSetTheLinks) {
  bertsim::SimOptions o;
  o.signal.rj = {"1.5", "2=0.25"};
  o.signal.dj = {"3=7"};
  o.signal.noise = {"0"};
  o.signal.amplitude = {"1=90.5"};
  o.signal.transition_density = "0.5";
  o.signal.poisson = "42";
  auto fw = bertsim::make_instrument(o);
  auto* links = fw->find<bertsim::LinkStateModel>();
  const bertsim::IntrinsicImpairment defaults;
  EXPECT_EQ(links->at(0).intrinsic.rj_ps, 1.5);
  EXPECT_EQ(links->at(2).intrinsic.rj_ps, 0.25);
  EXPECT_EQ(links->at(3).intrinsic.dj_ps, 7.0);
  EXPECT_EQ(links->at(0).intrinsic.dj_ps, defaults.dj_ps);
  EXPECT_EQ(links->at(1).intrinsic.noise_mv, 0.0);
  EXPECT_EQ(links->at(1).intrinsic.amplitude_mv, 90.5);
  EXPECT_EQ(links->at(0).intrinsic.amplitude_mv, defaults.amplitude_mv);
  EXPECT_EQ(links->at(3).intrinsic.transition_density, 0.5);

  const struct {
    const char* what;
    std::function<void(bertsim::SimOptions&)> set;
  } bad[] = {
      {"negative", [](auto& b) { b.signal.rj = {"-1"}; }},
      {"not a number", [](auto& b) { b.signal.dj = {"x"}; }},
      {"empty value", [](auto& b) { b.signal.noise = {"2="}; }},
      {"channel past the board's", [](auto& b) { b.signal.amplitude = {"4=100"}; }},
      {"channel past sixteen", [](auto& b) { b.signal.rj = {"16=1"}; }},
      {"signed channel", [](auto& b) { b.signal.rj = {"-1=1"}; }},
      {"infinite", [](auto& b) { b.signal.rj = {"inf"}; }},
      {"density 0", [](auto& b) { b.signal.transition_density = "0"; }},
      {"density above 1", [](auto& b) { b.signal.transition_density = "1.5"; }},
      {"seed", [](auto& b) { b.signal.poisson = "-3"; }},
  };
  for (const auto& c : bad) {
    bertsim::SimOptions b;
    c.set(b);
    EXPECT_THROW(bertsim::check_options(b), bertsim::OptionError) << c.what;
  }
}

// Through the library on loopback: the fast diamond and the gated BER are the model's.
class SimScanWire : public bktest::ChannelTest {};

TEST_F(SimScanWire, FastDiamondAndInstantBerThroughTheLibrary) {
  connect_board(5163, {}, 10.0);
  use_ideal_model();
  bring_up(0);
  const SignalModel m = with_model<bertsim::ScanModel>([&](auto&) {
    return SignalModel(bertsim::received_signal(fw(), 0));
  });
  double width = 0, height = 0;
  ASSERT_EQ(APIFastDiamond(0, 0, &width, &height), 1);
  EXPECT_NEAR(width, m.eye_width_at(bertsim::kFastDiamondBer), 100.0 / 129);
  EXPECT_NEAR(height, m.eye_height_at(bertsim::kFastDiamondBer), 1.5);
  ASSERT_EQ(APISetBERCounter(0, 40000), 1);
  double ber[4] = {};
  const ScanGrid g = ScanGrid::of(5163, 10.0);
  for (int phase : {64, 2, 125}) {
    ASSERT_EQ(APIChangeBERPhase(0, 0, phase, 128), 1);
    ASSERT_EQ(APIDoInstantBER(0, ber), 1);
    const double expected = m.error_ratio(g.phase_ps(phase, 100.0), 0.0);
    EXPECT_NEAR(ber[0], expected, 1.0 / (40000.0 * 25000) + 1e-9 * expected) << phase;
  }
}

}  // namespace
