// The extension interface, through the C interface: channel count, last-error text, line
// rate and version.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "support/sim_fixture.h"

using bktest::SimTest;

TEST_F(SimTest, ChannelCountIsWhatThePerChannelArraysMustHold) {
  EXPECT_EQ(bertkit_channel_count(0), -1);  // not connected
  struct Case {
    uint16_t board;
    int channels;
  };
  for (const Case c : {Case{5126, 2}, Case{5163, 4}, Case{5413, 12}, Case{5661, 24}, Case{5891, 16}}) {
    use_board(c.board);
    // The board must be chosen before connecting, because the count asked for next is the
    // connected board's; without a connection it is -1.
    connect(0);
    EXPECT_EQ(bertkit_channel_count(0), c.channels) << c.board;
    // The per-channel calls write exactly that many elements: one more stays untouched.
    std::vector<double> ber(static_cast<std::size_t>(c.channels) + 1, -7.0);
    std::vector<int> counts(ber.size(), -7);
    ASSERT_EQ(APISetBERCounter(0, 10), 1);
    ASSERT_EQ(apiDoInstantBERDetailed(0, ber.data(), counts.data()), 1);
    // The last valid element must have changed. For board 5126 with 2 channels, element 1 is
    // written while element 2, the extra one, keeps its -7.
    EXPECT_NE(ber[static_cast<std::size_t>(c.channels) - 1], -7.0) << c.board;
    EXPECT_EQ(ber.back(), -7.0) << c.board;
    EXPECT_EQ(counts.back(), -7) << c.board;
    ASSERT_EQ(APIDisconnect(0), 1);
    EXPECT_EQ(bertkit_channel_count(0), -1) << "after disconnect";
  }
}

TEST_F(SimTest, LastErrorSaysWhyTheLastCallFailedAndIsEmptyAfterASuccess) {
  // Nothing listens on this fresh address, so the connection is refused at once and the exact text
  // can be checked.
  const std::string nobody = bktest::fresh_loopback_address();
  EXPECT_EQ(APIConnect(1, nobody.c_str()), 0);
  EXPECT_EQ(std::string(bertkit_last_error(1)), "connect " + nobody + ":6653: connection refused");
  EXPECT_EQ(std::string(bertkit_last_error(0)), "");  // another index is untouched

  connect(0);
  EXPECT_STREQ(bertkit_last_error(0), "");
  struct Case {
    int (*call)();
    const char* reason;
  };
  // Lambdas without captures convert to the plain function pointers in Case. Each call fails for a
  // different reason.
  const Case cases[] = {
      {[] { return APISetPRBSPattern(0, 18, 3, 0, 0, 0); }, "channel 18 outside the board's 16 (channels 0 to 15)"},
      {[] { return APIPRBSVerfication(0, -1); }, "channel -1 outside the board's 16 (channels 0 to 15)"},
      {[] { return APIReadRealTimeBER(0, nullptr, nullptr); }, "a pointer argument the call needs is NULL"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.call(), 0) << c.reason;
    EXPECT_STREQ(bertkit_last_error(0), c.reason);
    // A successful call between the failures clears the text, so a reason found in the next round
    // cannot be left over from this one.
    EXPECT_EQ(APISetPRBSPattern(0, 1, 3, 0, 0, 0), 1);
    EXPECT_STREQ(bertkit_last_error(0), "") << "after a success";
  }
  // A failure the link detects names the exchange.
  server().stop();
  // Only a non-empty text is required here, since the wording depends on how the broken link shows
  // itself.
  EXPECT_EQ(APITXEnable(0, 2, 1), 0);
  EXPECT_NE(std::string(bertkit_last_error(0)), "");
  EXPECT_STREQ(bertkit_last_error(40), "device index outside 0..31");
}

TEST_F(SimTest, LineRateIsTheOneReadAtConnectWithoutTraffic) {
  auto profile = bertsim::profile_for(5891);
  // The rate goes into the profile before connecting. 25.78125 has an exact binary form, so the
  // readings can be compared without a tolerance.
  profile.line_rate = 25.78125;
  use_profile(profile);
  EXPECT_EQ(bertkit_line_rate(0, 0), -1.0);  // not connected
  connect(0);
  // Dropping the frames of the connect lets the final check prove that the rate queries, including
  // the rejected ones, sent nothing.
  clear_log();
  for (int ch = 0; ch < 16; ++ch) EXPECT_EQ(bertkit_line_rate(0, ch), 25.78125) << ch;
  EXPECT_EQ(bertkit_line_rate(0, 16), -1.0);
  EXPECT_EQ(bertkit_line_rate(0, -1), -1.0);
  EXPECT_TRUE(frames().empty());
}

TEST(Extension, VersionTextMatchesTheMacrosAndThePackage) {
  char expected[32];
  std::snprintf(expected, sizeof expected, "%d.%d.%d", BERTKIT_VERSION_MAJOR, BERTKIT_VERSION_MINOR,
                BERTKIT_VERSION_PATCH);
  EXPECT_STREQ(bertkit_version(), expected);
  EXPECT_STREQ(bertkit_version(), BERTKIT_PROJECT_VERSION);
}
