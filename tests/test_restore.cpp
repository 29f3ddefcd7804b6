// Restoring the settings a board keeps as status items: after a power cycle (the board
// memory saved and loaded into a fresh simulator) APIRestoreAllConfig sends what the
// original calls sent, and a line rate brings back the stored DFE setting.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <functional>
#include <tuple>
#include <mutex>

#include "support/clock_fixture.h"

namespace bktest {
namespace {

using Seq = std::vector<std::string>;

class RestoreTest : public ClockTest {
 protected:
  // Applies `settings` to a fresh board of `code`, power-cycles it (memory to a file and
  // into a fresh simulator, a fresh device connected), and restores. Returns the register
  // sequences of the settings and of the restore.
  std::pair<Seq, Seq> power_cycle(uint16_t code, const std::function<void(bertkit::DODodi_VAZ&)>& settings) {
    board(code);
    clear_log();
    settings(*dev);
    const Seq original = sequence();
    const std::string path = (dir_ / "board.mem").string();
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      EXPECT_TRUE(fw().save_memory(path));
    }
    use_profile(bertsim::profile_for(code));
    {
      std::lock_guard<std::mutex> lock(fw().mutex());
      EXPECT_TRUE(fw().load_memory(path));
    }
    dev = std::make_unique<bertkit::DODodi_VAZ>();
    connect_device();
    dev->ClockDirectory = clock_dir();
    EXPECT_EQ(dev->RestoreAllConfig(), 1);
    return {original, sequence()};
  }
};

TEST_F(RestoreTest, APowerCycledBoardGetsItsSettingsBackAsTheFramesShow) {
  // One restored channel with emphasis; a user pattern.
  auto [sent, restored] = power_cycle(5163, [](bertkit::DODodi_VAZ& d) {
    d.LineRateConfiguration(25.78125, 0);
    d.ClockOut(1, 2);
    d.SetPRBSPattern(0, 5, 2, 0, 0);
    d.SetTxUserPattern(0, 0x12345);
    d.OutputLevel(0, 480);
    d.DFESetValue(0, 9);
    d.PreEmphasis(0, 20);
    d.PostEmphasis(0, 30);
  });
  EXPECT_EQ(restored, sent);
  EXPECT_NE(std::find(restored.begin(), restored.end(), "524@0=20"), restored.end());
  // Four restored channels with skew and stress instead of emphasis.
  std::tie(sent, restored) = power_cycle(5487, [](bertkit::DODodi_VAZ& d) {
    d.LineRateConfiguration(10.3125, 0);
    d.ClockOut(0, 1);
    static constexpr int kPatterns[] = {3, 4, 6, 7};  // no user pattern (5)
    for (int i = 0; i < 4; ++i) {
      d.SetPRBSPattern(i, kPatterns[i], 0, 0, 0);
      d.OutputLevel(i, 300 + 50 * i);
      d.DFESetValue(i, i + 2);
      d.PhaseSkew(i, 100 * i);
      d.SetPMFrequency(i, 25);
      d.PMSJAmplitude(i, 1000 + i);
      d.PMRJAmplitude(i, 200 + i);
      d.AMRJAmplitude(i, 10 + i);
    }
  });
  EXPECT_EQ(restored, sent);
  for (std::size_t i = 0; i < std::min(sent.size(), restored.size()); ++i)
    if (sent[i] != restored[i]) {
      ADD_FAILURE() << "first difference at " << i << ": " << sent[i] << " vs " << restored[i];
      break;
    }
  EXPECT_NE(std::find(restored.begin(), restored.end(), "1028@3=1003"), restored.end());
}

// The user-pattern words a sequence writes (registers 529 to 531).
Seq user_pattern_writes(const Seq& s) {
  Seq out;
  std::copy_if(s.begin(), s.end(), std::back_inserter(out), [](const std::string& e) {
    return e.rfind("529@", 0) == 0 || e.rfind("530@", 0) == 0 || e.rfind("531@", 0) == 0;
  });
  return out;
}

TEST_F(RestoreTest, AnInvertedUserPatternComesBackAsTheBoardHadIt) {
  // A 40-bit word whose complement fills all 64 bits: the board keeps 40 of them.
  constexpr uint64_t kWord = 0xA5C3F0E1D2ull;
  const struct { uint16_t code; int polarity; bool inverted; } cases[] = {
      {5163, 1, true}, {5163, 0, false}, {5452, 0, true}, {5452, 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.code << " polarity " << c.polarity);
    auto [sent, restored] = power_cycle(c.code, [&](bertkit::DODodi_VAZ& d) {
      d.LineRateConfiguration(25.78125, 0);  // the 40-bit word layout
      d.SetPRBSPattern(0, 5, 0, c.polarity, 0);
      d.SetTxUserPattern(0, kWord);
    });
    const Seq words = user_pattern_writes(sent);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(user_pattern_writes(restored), words);
    const uint64_t held = (c.inverted ? ~kWord : kWord) & 0xFFFFFFFFFFull;
    double recorded = 0.0;
    dev->Monitor(0, 6, &recorded);
    EXPECT_EQ(recorded, static_cast<double>(held));
  }
}

TEST_F(RestoreTest, ALineRateRestoresTheStoredDfeThroughTheReceiver) {
  board(5163);
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    fw().set_memory_double(0x2000 + 768 * 2 + 8 * 40, 9.0);  // below 15 Gb/s: item 40
  }
  clear_log();
  dev->LineRateConfiguration(10.3125, 0);
  const Seq s = sequence();
  const Seq dfe{"541@2=1", "541@2=1", "542@2=9"};
  EXPECT_NE(std::search(s.begin(), s.end(), dfe.begin(), dfe.end()), s.end());
}

}  // namespace
}  // namespace bktest
