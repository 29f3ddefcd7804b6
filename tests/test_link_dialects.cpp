// The library against instruments that give their replies other lengths: in each reply
// dialect the simulator speaks, with and without every reply cut into one-byte segments,
// a host session from connect to an eye scan gets the instrument's values, learns the
// dialect's lengths and never waits out a time-out.
#include <chrono>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "support/channel_fixture.h"

using bertsim::Dialect;
using bertsim::Fault;
using Clock = std::chrono::steady_clock;
using bktest::ChannelTest;

namespace {

struct DialectCase {
  const char* text;      // the simulator's --reply-lengths
  const char* learned;   // what the library then reports
  bool one_byte_segments;
};

void PrintTo(const DialectCase& c, std::ostream* os) {
  *os << c.text << (c.one_byte_segments ? " in one-byte segments" : "");
}

constexpr int kTimeoutMs = 3000;

class Dialects : public bktest::ChannelTest, public ::testing::WithParamInterface<DialectCase> {};

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

}  // namespace

TEST_P(Dialects, HostSessionGetsTheInstrumentsValues) {
  const DialectCase& c = GetParam();
  Dialect d;
  ASSERT_TRUE(Dialect::parse(c.text, &d, nullptr));
  bertsim::BoardProfile p;
  p.board_type = 5163;
  p.line_rate = 10.3125;
  use_profile(p);
  server().set_dialect(d);
  fw().set_memory(0x2400, 0x34);
  fw().set_memory(0x2401, 0x12);
  if (c.one_byte_segments) server().inject({Fault::Kind::Split, Fault::kEveryByte, 0, 0});
  ASSERT_EQ(bertkit_set_timeout(0, kTimeoutMs), 1);

  double longest = 0;
  auto timed = [&](auto&& call) {
    const auto t = Clock::now();
    auto r = call();
    longest = std::max(longest, seconds_since(t));
    return r;
  };
  ASSERT_EQ(timed([&] { return APIConnect(0, address_.c_str()); }), 1);
  connected_.push_back(0);
  EXPECT_EQ(bertkit_identified(0), 1) << bertkit_last_error(0);
  EXPECT_EQ(bertkit_channel_count(0), 4);
  EXPECT_EQ(bertkit_line_rate(0, 3), 10.3125);
  EXPECT_EQ(timed([] { return APIReadBoardID(0); }), 5163);

  // A BER run on channel 0.
  bring_up(0);
  EXPECT_EQ(timed([] { return APISetBERCounter(0, 1000); }), 1);
  EXPECT_EQ(timed([] { return APIPRBSVerfication(0, 0); }), 1) << bertkit_last_error(0);
  double ber[4] = {-1, -1, -1, -1};
  int errors[4] = {-1, -1, -1, -1};
  EXPECT_EQ(timed([&] { return apiDoInstantBERDetailed(0, ber, errors); }), 1) << bertkit_last_error(0);
  EXPECT_EQ(ber[0], 0.0);

  // Board memory through the memory-block frame.
  uint16_t word = 0;
  EXPECT_EQ(timed([&] { return APIReadEEPROMAddress(0, 0x2400, &word); }), 1) << bertkit_last_error(0);
  EXPECT_EQ(word, 0x1234);

  // Module reads of two different counts (an empty cage reads as all ones).
  for (unsigned char n : {16, 5, 16}) {
    unsigned char data[16] = {};
    EXPECT_EQ(timed([&] { return APIQSFP_Block_Read(0, 9, n, 0, data); }), 1) << int(n) << bertkit_last_error(0);
    for (int i = 0; i < n; ++i) EXPECT_EQ(data[i], 0xFF) << int(n);
  }

  // An eye scan of 256 blocks of 1024 bytes.
  std::vector<double> x(256 * 128), y(x.size()), z(x.size());
  EXPECT_EQ(timed([&] { return APIGetEye(0, 0, x.data(), y.data(), z.data()); }), 1) << bertkit_last_error(0);
  int open = 0;
  for (double v : z) open += v < 1e-3;
  EXPECT_GT(open, 100);  // the simulated eye is open

  char lengths[160] = {};
  ASSERT_GT(bertkit_reply_lengths(0, lengths, sizeof lengths), 0);
  EXPECT_STREQ(lengths, c.learned);
  EXPECT_LT(longest, kTimeoutMs / 1000.0) << "a call waited out its time-out";
  EXPECT_EQ(bertkit_set_timeout(0, 0), 1);
}

const DialectCase kDialects[] = {
    {"register=3,memory=128,module=exact", "register=3,write=3,memory=128,module=exact,module-write=?,quick=?", false},
    {"register=3,memory=128,module=exact", "register=3,write=3,memory=128,module=exact,module-write=?,quick=?", true},
    {"register=8,memory=128,module=+8", "register=8,write=8,memory=128,module=+8,module-write=?,quick=?", false},
    {"register=8,memory=128,module=+8", "register=8,write=8,memory=128,module=+8,module-write=?,quick=?", true},
    {"register=1024,memory=1024,module=1024", "register=1024,write=1024,memory=1024,module=1024,module-write=?,quick=?", false},
    {"register=1024,memory=1024,module=1024", "register=1024,write=1024,memory=1024,module=1024,module-write=?,quick=?", true},
};

INSTANTIATE_TEST_SUITE_P(ReplyLengths, Dialects, ::testing::ValuesIn(kDialects),
                         [](const ::testing::TestParamInfo<DialectCase>& info) {
                           std::string name;
                           for (const char* p = info.param.text; *p != '\0'; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name + (info.param.one_byte_segments ? "_OneByteSegments" : "");
                         });

// What a session learned from an address stays when it reconnects there; the lengths can
// be given beforehand, and a text that does not parse changes nothing.
TEST_F(ChannelTest, LearnedLengthsStayAcrossReconnectsAndCanBeGiven) {
  Dialect d;
  ASSERT_TRUE(Dialect::parse("register=8,memory=256,module=+2", &d, nullptr));
  server().set_dialect(d);
  connect();
  char text[160];
  ASSERT_GT(bertkit_reply_lengths(0, text, sizeof text), 0);
  const std::string learned = text;
  EXPECT_EQ(learned.rfind("register=8,write=8,memory=256,", 0), 0u) << learned;
  ASSERT_EQ(APIConnect(0, address_.c_str()), 1);
  ASSERT_GT(bertkit_reply_lengths(0, text, sizeof text), 0);
  EXPECT_EQ(learned, text);
  EXPECT_EQ(bertkit_reply_lengths(0, text, 10), -1);  // no room: nothing written

  for (const char* bad : {"register=2", "memory=127", "module=+", "module=1025", "quick", "register=8,", "tx=3",
                          "register=8 ,memory=128"})
    EXPECT_EQ(bertkit_set_reply_lengths(0, bad), 0) << bad;
  ASSERT_GT(bertkit_reply_lengths(0, text, sizeof text), 0);
  EXPECT_EQ(learned, text);
  ASSERT_EQ(bertkit_set_reply_lengths(0, "register=8,write=8,module=+2,quick=?"), 1);
  ASSERT_GT(bertkit_reply_lengths(0, text, sizeof text), 0);
  EXPECT_STREQ(text, "register=8,write=8,memory=?,module=+2,module-write=?,quick=?");
  EXPECT_EQ(APIReadBoardID(0), 5163);
  ASSERT_EQ(bertkit_set_reply_lengths(0, nullptr), 1);
}
