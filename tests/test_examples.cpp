// The C example of the README runs as written against the simulator, on every board type.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sim/firmware/channel_model.h"
#include "support/process.h"
#include "support/sim_fixture.h"

namespace {

class Examples : public bktest::SimTest {};

// Counts occurrences, not lines: the search resumes one character after each hit, so two matches
// on one line count as two. It equals a line count only while the text appears at most once per
// line.
int count_lines(const std::string& text, const std::string& what) {
  int n = 0;
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

TEST_F(Examples, BerQuickstartMeasuresEveryChannelOfEveryBoardType) {
  struct Case {
    uint16_t board;
    int channels;  // what bertkit_channel_count reports
  };
  // 5661 has more channels than the loop below expects results for: 24 reported, 16 measured. 4000
  // stands for a code with no row of its own, which gets four channels.
  const Case cases[] = {
      {5126, 2},  {5163, 4},  {5208, 4},  {5214, 4},  {5291, 4},  {5306, 4},  {5342, 8},
      {5388, 8},  {5413, 12}, {5452, 4},  {5487, 4},  {5519, 4},  {5546, 3},  {5627, 4},
      {5661, 24}, {5793, 4},  {5796, 4},  {5798, 4},  {5816, 4},  {5853, 4},  {5891, 16},
      {5925, 4},  {5968, 4},  {4000, 4},
  };
  for (const auto& c : cases) {
    use_board(c.board);
    // Set after use_board and before the program starts, so that every channel already has the
    // ratio whose printed form, 1.000e-05, is counted below.
    with_model<bertsim::ChannelModel>([](auto& m) { m.set_error_ratio_all(1e-5); });
    const bktest::Result r = bktest::run({BER_QUICKSTART, {address_, "all", "4000"}, {}, {}});
    EXPECT_EQ(r.code, 0) << c.board << "\n" << r.out << r.err;
    EXPECT_NE(r.out.find("board type " + std::to_string(c.board) + ", " + std::to_string(c.channels) +
                         " channels"),
              std::string::npos)
        << r.out;
    // Every channel the library reaches (0..15) locked and counted the ratio.
    const int reached = c.channels < 16 ? c.channels : 16;
    EXPECT_EQ(count_lines(r.out, ": locked, BER 1.000e-05"), reached) << c.board << "\n" << r.out;
  }
}

TEST_F(Examples, BerQuickstartSaysWhyItCannotConnect) {
  const std::string nobody = bktest::fresh_loopback_address();
  const bktest::Result r = bktest::run({BER_QUICKSTART, {nobody}, {}, {}});
  EXPECT_EQ(r.code, 2);
  // The whole error text is compared, so the port and the final newline are part of what the
  // example must print.
  EXPECT_EQ(r.err, "cannot connect: connect " + nobody + ":6653: connection refused\n");
}

// Something that accepts the connection but never answers is no instrument: no "board type 0".
TEST_F(Examples, BerQuickstartRefusesAListenerThatNeverAnswers) {
  const std::string silent = bktest::fresh_loopback_address();
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(6653);
  ASSERT_EQ(::inet_pton(AF_INET, silent.c_str(), &sa.sin_addr), 1);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
  // The kernel completes handshakes for a listening socket without any accept call, so the connect
  // succeeds and only the first reply is missing. The socket must stay open until the program
  // ends, or the connect would be refused instead.
  ASSERT_EQ(::listen(fd, 4), 0);
  const bktest::Result r = bktest::run({BER_QUICKSTART, {silent, "all", "4000", "300"}, {}, {}});
  ::close(fd);
  EXPECT_EQ(r.code, 2) << r.out << r.err;
  // A failed identity read leaves board type 0 with four channels, so the program must stop before
  // printing that as a result.
  EXPECT_EQ(r.out.find("board type"), std::string::npos) << r.out;
  EXPECT_NE(r.err.find(silent + " did not identify itself: exchange timed out"), std::string::npos) << r.err;
}
