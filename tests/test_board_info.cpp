// What the library tells a host about the connected board (bertkit_board_info), the line
// rate set through the export of the board's family (bertkit_set_line_rate), proved by the
// rate the simulated board counts at afterwards, and the failure code beside the text
// (bertkit_last_error_code).
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "device/board_types.h"
#include "sim/firmware/clock_model.h"
#include "support/sim_fixture.h"

using bertsim::Fault;
using bktest::SimTest;

namespace {

// The library judges the struct by struct_size, so it is set before the call. The rest starts at
// zero, and a caller that passes no ok gets that zeroed struct back if the call fails.
struct bertkit_board_info info_of(unsigned char index, int* ok = nullptr) {
  struct bertkit_board_info info{};
  info.struct_size = sizeof info;
  const int r = bertkit_board_info(index, &info);
  if (ok != nullptr) *ok = r;
  return info;
}

// Every board-type code the library has a row for.
std::vector<int> known_codes() {
  // Rows with code 0 are left out, so each code returned can be handed to use_board as a board to
  // simulate.
  std::vector<int> out;
  for (const auto& row : bertkit::board_type_rows())
    if (row.code != 0) out.push_back(row.code);
  return out;
}

// Adds clock profiles on disk to the simulator fixture. The rates of some boards are set by
// loading such a file, so these tests write the simulator's own profiles to a directory and point
// the library at it after connecting.
class RateTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // The process id keeps test programs running side by side apart; whatever an earlier process
    // with the same id left there is removed before writing.
    dir_ = std::filesystem::temp_directory_path() / ("bertkit_board_info_" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    ASSERT_FALSE(bertsim::write_profiles(dir_.string()).empty());
  }
  void TearDown() override {
    SimTest::TearDown();
    std::filesystem::remove_all(dir_);
  }
  // The board registers have to be in the profile before connect, because the library reads the
  // revisions while connecting. The directory is set afterwards, since that call works on a
  // connected index.
  void connect_with_profiles(uint16_t board) {
    auto profile = bertsim::profile_for(board);
    // The EVB board of this family loads a clock profile (EVB revision 1); without it the
    // board programs its clock from a rate index.
    if (board == 5306) profile.board_registers.insert({{31, 1}, {32, 1}});
    use_profile(profile);
    connect(0);
    ASSERT_TRUE(APIConfigureApplication(0, (dir_.string() + "/").c_str(), "", "", 0, 0));
  }
  // Asks the simulated clock, not the library, for the rate, so the tests can tell a rate that
  // reached the board from one the library merely remembers.
  double told(int channel) {
    return with_model<bertsim::ClockModel>([&](auto& m) { return m.told_rate(channel); });
  }
  std::filesystem::path dir_;
};

}  // namespace

// Runs over every known code and holds the description against behaviour: a limit is tried at its
// ends and one step beyond, and a register name is checked by writing through it.
TEST_F(SimTest, BoardInfoOfEveryBoardTypeDescribesWhatItsOperationsDo) {
  for (const int code : known_codes()) {
    SCOPED_TRACE(code);
    use_board(static_cast<uint16_t>(code));
    connect(0);
    // With the connect traffic dropped, the empty log below shows that the description is answered
    // from what the library already holds.
    clear_log();
    int ok = 0;
    const struct bertkit_board_info info = info_of(0, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_TRUE(frames().empty()) << "no traffic";
    EXPECT_EQ(info.version, static_cast<unsigned>(BERTKIT_BOARD_INFO_VERSION));
    EXPECT_EQ(info.struct_size, sizeof info);
    EXPECT_EQ(info.board_type, code);
    EXPECT_EQ(info.known_type, 1);
    EXPECT_EQ(info.channel_count, bertkit_channel_count(0));
    // The boards with a calibrated step are exactly those with 64 phase columns; the other boards
    // derive their phase step from the line rate.
    EXPECT_EQ(info.calibrated_step, info.phase_columns == 64);
    // On the standard family the phase step is one unit interval over the codes per UI.
    if (!info.calibrated_step) {
      // A unit interval is 1000 / rate picoseconds, so step x codes x rate must give 1000. At
      // 10.3125 Gb/s and 129 codes the step is about 0.752 ps.
      EXPECT_NEAR(info.phase_step_ps * info.codes_per_ui * bertkit_line_rate(0, 0), 1000.0, 1e-9);
    }
    // An interval has one code more than the sweep has columns: 129 for 128 and 65 for 64.
    EXPECT_EQ(info.codes_per_ui, info.phase_columns + 1);
    EXPECT_GT(info.vertical_step_mv, 0.0);
    // Pre-emphasis takes its range's ends and refuses one beyond them.
    EXPECT_EQ(APIPreEmphasis(0, 0, info.emphasis_max), 1);
    // The lower end is -1000 on some boards and 0 on others, so the value refused two lines below
    // may be -1001 or just -1.
    EXPECT_EQ(APIPreEmphasis(0, 0, info.emphasis_min), 1);
    EXPECT_EQ(APIPreEmphasis(0, 0, info.emphasis_max + 1), 0);
    EXPECT_EQ(APIPreEmphasis(0, 0, info.emphasis_min - 1), 0);
    // The main tap lands in the register named.
    clear_log();
    ASSERT_EQ(APIMainTap(0, 0, 77), 1);
    EXPECT_EQ(writes_to(0, info.main_tap_register), (std::vector<uint16_t>{77}));
    // A second rate is offered by the family that takes two rates in one call and by boards whose
    // channels are set in pairs.
    EXPECT_EQ(info.second_rate, info.rate_family == BERTKIT_RATE_PAIR || info.channel_pairs);
    EXPECT_EQ(info.planned_clock, info.rate_family == BERTKIT_RATE_PLANNED);
    EXPECT_NE(info.qsfp_ports & 1u, 0u);
    EXPECT_EQ(info.xfp_ports, 1u);
    // Index 0 is used again for the next board type, so it is released at the end of each round.
    ASSERT_EQ(APIDisconnect(0), 1);
  }
}

// Fixed expectations for representative boards, where the test above just checks that the fields
// agree with each other and with the calls. A field that is wrong but consistent shows up here.
TEST_F(SimTest, BoardInfoNamesTheFamiliesAndTheirLimits) {
  struct Case {
    uint16_t board;
    const char* variant;
    int family, columns, codes, emphasis_min, main_tap_register, gate, pairs;
    unsigned sfp_ports;
  } cases[] = {
      {5163, "", BERTKIT_RATE_GENERIC, 128, 129, 0, 552, 0, 0, 0xFFFF},
      {5126, "", BERTKIT_RATE_OPTIONS, 128, 129, 0, 552, 1, 0, 0xFFFF},
      {5306, "EVB", BERTKIT_RATE_EVB, 128, 129, 0, 552, 0, 0, 0xFFFF},
      {5388, "", BERTKIT_RATE_PAIR, 128, 129, 0, 552, 0, 0, 0xFFFF},
      {5413, "", BERTKIT_RATE_PLANNED, 128, 129, 0, 552, 0, 0, 0xFFFF},
      {5519, "Sundrae", BERTKIT_RATE_SUNDRAE, 128, 129, -1000, 554, 1, 0, 0xFFFF},
      {5661, "", BERTKIT_RATE_PLANNED, 128, 129, -1000, 552, 0, 0, 0xFFFF},
      {5796, "61K", BERTKIT_RATE_GENERIC, 128, 129, 0, 552, 0, 0, 0xFFFF},
      {5816, "61M", BERTKIT_RATE_61M, 64, 65, 0, 552, 0, 1, 0xFFFF},
      {5853, "61M rev 2", BERTKIT_RATE_61M_REV2, 64, 65, 0, 552, 0, 1, 0xFFFF},
      {5891, "", BERTKIT_RATE_PROFILE, 128, 129, 0, 552, 0, 0, 0xFFFF},
      {5968, "8W", BERTKIT_RATE_8W, 64, 65, 0, 552, 0, 0, 0x1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    use_board(c.board);
    connect(0);
    const struct bertkit_board_info info = info_of(0);
    EXPECT_STREQ(info.variant, c.variant);
    EXPECT_EQ(info.rate_family, c.family);
    EXPECT_EQ(info.phase_columns, c.columns);
    EXPECT_EQ(info.codes_per_ui, c.codes);
    EXPECT_EQ(info.calibrated_step, c.columns == 64);
    EXPECT_EQ(info.emphasis_min, c.emphasis_min);
    // The range is symmetric when it reaches below zero and otherwise ends at 100: a minimum of
    // -1000 gives a maximum of 1000, a minimum of 0 gives 100.
    EXPECT_EQ(info.emphasis_max, -c.emphasis_min + (c.emphasis_min == 0 ? 100 : 0));
    EXPECT_EQ(info.main_tap_register, c.main_tap_register);
    EXPECT_EQ(info.per_channel_gate, c.gate);
    EXPECT_EQ(info.channel_pairs, c.pairs);
    EXPECT_EQ(info.sfp_ports, c.sfp_ports);
    ASSERT_EQ(APIDisconnect(0), 1);
  }
}

// The EVB board with its short profile takes exactly ten rates; the divider families end
// where their divider rule ends; the others give no list or bound of the library's.
TEST_F(SimTest, BoardInfoListsTheRatesOfAFamilyThatTakesOnlyListedRates) {
  auto evb = bertsim::profile_for(5306);
  // Both registers must be set before connect, since they decide whether this board gets the short
  // list of rates.
  evb.board_registers[31] = 1;  // EVB revision 1 (registers 31 and 32)
  evb.board_registers[32] = 1;
  use_profile(evb);
  connect(0);
  struct bertkit_board_info info = info_of(0);
  ASSERT_EQ(info.rate_count, 10);
  EXPECT_EQ(info.rates_gbps[0], 8.5);
  EXPECT_EQ(info.rates_gbps[9], 28.05);
  // A maximum of 0 means that no bound is stated; here the list itself is the limit.
  EXPECT_EQ(info.rate_max_gbps, 0.0);
  ASSERT_EQ(APIDisconnect(0), 1);
  struct Case {
    uint16_t board;
    int register57;  // bits 0-1: the first 8W revision value
    double max;
  } cases[] = {{5163, 0, 0.0}, {5816, 0, 33.0}, {5853, 0, 33.0}, {5968, 0, 33.0}, {5968, 1, 16.0}};
  for (const Case& c : cases) {
    auto profile = bertsim::profile_for(c.board);
    // Bits in this register lower the bound of 5968 from 33 to 16 Gb/s. The other boards keep the
    // registers of their standard profile.
    if (c.board == 5968) profile.board_registers[57] = static_cast<uint16_t>(c.register57);
    use_profile(profile);
    connect(0);
    info = info_of(0);
    EXPECT_EQ(info.rate_count, 0) << c.board;
    EXPECT_EQ(info.rate_max_gbps, c.max) << c.board << " " << c.register57;
    ASSERT_EQ(APIDisconnect(0), 1);
  }
}

TEST_F(SimTest, BoardInfoFailsWithoutABoardOrRoomAndWritesNothing) {
  struct bertkit_board_info info{};
  // A pattern fill makes any write visible: an untouched int reads 0x5A5A5A5A. The fill also
  // covers struct_size, which must therefore be set again before the first call.
  std::memset(&info, 0x5A, sizeof info);
  info.struct_size = sizeof info;
  EXPECT_EQ(bertkit_board_info(0, &info), 0) << "not connected";
  connect(0);
  EXPECT_EQ(bertkit_board_info(40, &info), 0) << "index outside 0..31";
  EXPECT_EQ(bertkit_board_info(0, nullptr), 0);
  // One byte short is enough to be refused. The board_type check that follows covers this call and
  // the refused ones before it.
  info.struct_size = sizeof info - 1;
  EXPECT_EQ(bertkit_board_info(0, &info), 0) << "too small";
  EXPECT_EQ(info.board_type, 0x5A5A5A5A) << "nothing written on failure";
  // A caller built against a later, larger struct gets the fields this library knows.
  struct Larger {
    struct bertkit_board_info v1;
    int later;
  } larger{};
  larger.v1.struct_size = sizeof larger;
  larger.later = 99;
  EXPECT_EQ(bertkit_board_info(0, &larger.v1), 1);
  EXPECT_EQ(larger.v1.struct_size, sizeof larger);
  EXPECT_EQ(larger.later, 99);
  EXPECT_EQ(larger.v1.board_type, 5163);
}

// The check's export, called again, into four values; false when no such check.
static bool run_check(const char* check, int v[4]) {
  // Held as a std::string so that == compares the text and not two pointers. The exports fill one,
  // two or four values; the caller zeroes the array and looks at no more than the reported count.
  const std::string c = check;
  if (c == "APICheck5306EVBRev") return APICheck5306EVBRev(0, &v[0]) == 1;
  if (c == "APICheck5306Jit_Revision") return APICheck5306Jit_Revision(0, &v[0], &v[1]) == 1;
  if (c == "APICheck5306SundraeRev") return APICheck5306SundraeRev(0, &v[0]) == 1;
  if (c == "APICheckRHX_Revision") return APICheckRHX_Revision(0, &v[0], &v[1], &v[2], &v[3]) == 1;
  if (c == "APICheck61K_CleanJitRevision") return APICheck61K_CleanJitRevision(0, &v[0]) == 1;
  if (c == "APICheck61M_EQLHVRevision") return APICheck61M_EQLHVRevision(0, &v[0]) == 1;
  if (c == "APICheck61Mrv2_CleanJitRevision") return APICheck61Mrv2_CleanJitRevision(0, &v[0]) == 1;
  if (c == "APICheck8WRevision") return APICheck8WRevision(0, &v[0], &v[1], &v[2], &v[3]) == 1;
  return false;
}

// The stored revisions are compared with a second run of the board's own check on unchanged
// registers, so each value must equal a fresh read, in the same order.
TEST_F(SimTest, RevisionsAreWhatTheBoardsCheckReadAtConnect) {
  int with_check = 0;
  for (const int code : known_codes()) {
    SCOPED_TRACE(code);
    use_board(static_cast<uint16_t>(code));
    connect(0);
    clear_log();
    struct bertkit_revisions r{};
    r.struct_size = sizeof r;
    ASSERT_EQ(bertkit_revisions(0, &r), 1);
    EXPECT_TRUE(frames().empty()) << "no traffic";
    // A board without a revision check is still a success: it gives an empty name and a count of
    // 0.
    if (r.check[0] == '\0') {
      EXPECT_EQ(r.count, 0);
    } else {
      ++with_check;
      int again[4] = {};
      // The name comes from the library, so a check that run_check does not know fails here
      // instead of being passed over.
      ASSERT_TRUE(run_check(r.check, again)) << r.check;
      ASSERT_GE(r.count, 1);
      ASSERT_LE(r.count, BERTKIT_REVISION_VALUES_MAX);
      for (int k = 0; k < r.count; ++k) {
        EXPECT_EQ(r.values[k].value, again[k]) << r.values[k].key;
        EXPECT_NE(r.values[k].label[0], '\0');
      }
    }
    ASSERT_EQ(APIDisconnect(0), 1);
  }
  // Guards the loop itself: if the library reported no checks at all, every comparison above would
  // be skipped and the test would still pass.
  EXPECT_EQ(with_check, 8) << "one board type per revision check";
  // The simulated board's revision registers are what the values say.
  auto p = bertsim::profile_for(5306);
  // The two registers hold different numbers, so the expected revision of 2 can be told from the 1
  // in register 31.
  p.board_registers = {{31, 1}, {32, 2}};
  use_profile(p);
  connect(0);
  struct bertkit_revisions r{};
  r.struct_size = sizeof r;
  ASSERT_EQ(bertkit_revisions(0, &r), 1);
  EXPECT_STREQ(r.check, "APICheck5306EVBRev");
  ASSERT_EQ(r.count, 1);
  EXPECT_STREQ(r.values[0].key, "evb_revision");
  EXPECT_EQ(r.values[0].value, 2);
  // Refusals write nothing.
  std::memset(&r, 0x5A, sizeof r);
  r.struct_size = sizeof r - 1;
  EXPECT_EQ(bertkit_revisions(0, &r), 0) << "too small";
  EXPECT_EQ(r.count, 0x5A5A5A5A);
  // The size is put right again, so that the next refusals are due to the index and then to the
  // missing connection. The count must keep its fill pattern through all three.
  r.struct_size = sizeof r;
  EXPECT_EQ(bertkit_revisions(40, &r), 0);
  ASSERT_EQ(APIDisconnect(0), 1);
  EXPECT_EQ(bertkit_revisions(0, &r), 0) << "not connected";
  EXPECT_EQ(r.count, 0x5A5A5A5A);
}

// Every board type: the library picks its export, and the simulated board then counts at
// the rate asked for on every channel.
TEST_F(RateTest, SetLineRateOfEveryBoardTypeRunsTheBoardAtTheRate) {
  constexpr double kRate = 25.78125;
  for (const int code : known_codes()) {
    SCOPED_TRACE(code);
    connect_with_profiles(static_cast<uint16_t>(code));
    const struct bertkit_board_info info = info_of(0);
    // Pair -1 addresses the board as a whole, and the zeros ask for no second rate and no offset,
    // which every board type must accept.
    ASSERT_EQ(bertkit_set_line_rate(0, -1, kRate, 0, 0, 0), 1) << bertkit_last_error(0);
    EXPECT_EQ(bertkit_last_error_code(0), BERTKIT_ERROR_NONE);
    EXPECT_NE(std::string(bertkit_line_rate_call(0)), "");
    // The check stops at 16 channels, even when the board reports more.
    const int channels = std::min(info.channel_count, 16);
    for (int ch = 0; ch < channels; ++ch) {
      // The clock's figure may differ by one part in 1e9, since it results from the clock
      // settings; the library's own record must equal the requested number exactly.
      EXPECT_NEAR(told(ch), kRate, kRate * 1e-9) << "channel " << ch << " " << bertkit_line_rate_call(0);
      EXPECT_EQ(bertkit_line_rate(0, ch), kRate) << ch;
    }
    ASSERT_EQ(APIDisconnect(0), 1);
  }
}

// Checks both the call the library chose, by its text, and the channels that it reached. On 5388
// the first rate goes to the lower channels and the second to channels 4 and 7; pair 1 of 5816 is
// channels 2 and 3.
TEST_F(RateTest, SecondRatesPairsAndPlannedOffsetsReachTheirChannels) {
  struct Case {
    uint16_t board;
    int pair;
    double rate, second, ppm;
    const char* call;
    // A rate of 0.0 marks a channel of the other pair, which must not have been given any rate.
    std::vector<std::pair<int, double>> told;  // channel, rate it counts at afterwards
  } cases[] = {
      {5388, -1, 10.3125, 25.78125, 0, "APILineRateConfiguration_5388(10.3125, 25.78125)",
       {{0, 10.3125}, {3, 10.3125}, {4, 25.78125}, {7, 25.78125}}},
      {5816, 1, 10.3125, 25.78125, 0, "APILineRateConfigurationBert61M(1, 10.3125, 25.78125, 0, 66, 100)",
       {{0, 0.0}, {2, 10.3125}, {3, 25.78125}}},
      {5853, 0, 10.3125, 28.05, 0, "APILineRateConfigurationBert61Mrv2(0, 10.3125, 28.05, 0, 0)",
       {{0, 10.3125}, {1, 28.05}, {2, 0.0}}},
      {5163, -1, 12.16512, 0, 0, "APILineRateConfiguration(12.16512, 0)", {{0, 12.16512}, {3, 12.16512}}},
      {5413, -1, 25.78125, 0, 10, "APILineRateConfigurationPPM(25.78125, 3125)", {}},
      {5413, -1, 25.78125, 0, 0, "APILineRateConfiguration_5413(25.78125)", {{0, 25.78125}, {11, 25.78125}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    connect_with_profiles(c.board);
    ASSERT_EQ(bertkit_set_line_rate(0, c.pair, c.rate, c.second, 0, c.ppm), 1) << bertkit_last_error(0);
    EXPECT_STREQ(bertkit_line_rate_call(0), c.call);
    for (const auto& [ch, rate] : c.told) EXPECT_NEAR(told(ch), rate, 1e-9) << "channel " << ch;
    ASSERT_EQ(APIDisconnect(0), 1);
  }
  // The planned offset is what the clock chip makes: 10 ppm of 312.5 MHz.
  connect_with_profiles(5413);
  // 10 ppm of 312.5 MHz is 3125 Hz, the number in the call text above, and gives 312.503125 MHz.
  // The tolerance is one part in 1e9, far finer than the offset being tested.
  ASSERT_EQ(bertkit_set_line_rate(0, -1, 25.78125, 0, 0, 10), 1);
  EXPECT_NEAR(with_model<bertsim::ClockModel>([](auto& m) { return static_cast<double>(m.si5346(0).a.mhz); }),
              312.503125, 312.5e-9);
}

// Separates two kinds of refusal: UNSUPPORTED when the board has no such feature, and BAD_ARGUMENT
// when the feature exists but the value is out of range or not finite.
TEST_F(RateTest, SetLineRateRefusesWhatTheBoardCannotDoWithoutTraffic) {
  struct Case {
    uint16_t board;
    int pair;
    double rate, second, ppm;
    bertkit_error code;
  } cases[] = {
      {5163, -1, 25.78125, 0, 5, BERTKIT_ERROR_UNSUPPORTED},         // no planned clock
      {5163, 0, 25.78125, 0, 0, BERTKIT_ERROR_UNSUPPORTED},          // no channel pairs
      {5891, -1, 25.78125, 10.3125, 0, BERTKIT_ERROR_UNSUPPORTED},   // no second rate
      {5816, 2, 25.78125, 0, 0, BERTKIT_ERROR_BAD_ARGUMENT},         // pairs 0 and 1
      {5163, -1, 0.0, 0, 0, BERTKIT_ERROR_BAD_ARGUMENT},
      {5163, -1, NAN, 0, 0, BERTKIT_ERROR_BAD_ARGUMENT},
      {5413, -1, 25.78125, 0, INFINITY, BERTKIT_ERROR_BAD_ARGUMENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.board);
    connect_with_profiles(c.board);
    clear_log();
    EXPECT_EQ(bertkit_set_line_rate(0, c.pair, c.rate, c.second, 0, c.ppm), 0);
    EXPECT_EQ(bertkit_last_error_code(0), c.code) << bertkit_last_error(0);
    EXPECT_STRNE(bertkit_last_error(0), "");
    // A refused request must leave no call text, or a host could take the rate for one that was
    // set.
    EXPECT_STREQ(bertkit_line_rate_call(0), "");
    EXPECT_TRUE(frames().empty());
    ASSERT_EQ(APIDisconnect(0), 1);
  }
  // The loop has disconnected index 0, so an otherwise valid request fails for want of a
  // connection. Index 40 lies outside the range and is refused as well.
  EXPECT_EQ(bertkit_set_line_rate(0, -1, 25.78125, 0, 0, 0), 0);
  EXPECT_EQ(bertkit_last_error_code(0), BERTKIT_ERROR_NOT_CONNECTED);
  EXPECT_EQ(bertkit_set_line_rate(40, -1, 25.78125, 0, 0, 0), 0);
}

// Each failure the library detects carries its code beside its text; a success clears both.
TEST_F(RateTest, EveryFailureCarriesItsCode) {
  // Nobody listens at this address, so the connection is refused. Index 1 is used for it, which
  // leaves index 0 free for the connected cases; codes are kept per index.
  const std::string nobody = bktest::fresh_loopback_address();
  EXPECT_EQ(APIConnect(1, nobody.c_str()), 0);
  EXPECT_EQ(bertkit_last_error_code(1), BERTKIT_ERROR_REFUSED);
  EXPECT_EQ(bertkit_last_error_code(40), BERTKIT_ERROR_BAD_ARGUMENT);
  EXPECT_EQ(APITXEnable(2, 0, 1), 0);
  EXPECT_EQ(bertkit_last_error_code(2), BERTKIT_ERROR_NOT_CONNECTED);

  connect_with_profiles(5163);
  // A short timeout, so the case in which no reply comes ends soon.
  ASSERT_EQ(bertkit_set_timeout(0, 100), 1);
  std::vector<double> ps(512), ber(512);
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<int()> call;
    bertkit_error code;
  } cases[] = {
      {"channel outside the board", [] {}, [] { return APISetPRBSPattern(0, 18, 3, 0, 0, 0); },
       BERTKIT_ERROR_NO_SUCH_CHANNEL},
      {"NULL pointer", [] {}, [] { return APIReadRealTimeBER(0, nullptr, nullptr); }, BERTKIT_ERROR_BAD_ARGUMENT},
      {"missing clock profile", [] {}, [] { return APILineRateConfiguration(0, 13.5, 0); },
       BERTKIT_ERROR_PROFILE_REFUSED},
      {"no reply", [&] { server().inject({Fault::Kind::NoReply}); }, [] { return APITXEnable(0, 1, 1); },
       BERTKIT_ERROR_TIMED_OUT},
      {"short reply", [&] { server().inject({Fault::Kind::ShortReply, 2}); }, [] { return APITXEnable(0, 1, 1); },
       BERTKIT_ERROR_SHORT_REPLY},
      {"pattern not locked", [] { APIRXEnable(0, 1, 0); },
       [&] { return APIGetFullSweepBathTub(0, 1, 10, 0, 0, ps.data(), ber.data()); }, BERTKIT_ERROR_NOT_LOCKED},
      {"unsupported", [] {}, [] { return bertkit_set_line_rate(0, 1, 25.78125, 0, 0, 0); },
       BERTKIT_ERROR_UNSUPPORTED},
      {"closed by the instrument", [&] { server().inject({Fault::Kind::CloseConnection}); },
       [] { return APITXEnable(0, 1, 1); }, BERTKIT_ERROR_CLOSED},
  };
  // The connection is shared, so the order matters. The receiver switched off for the lock case
  // stays off, which the later cases do not depend on, and the case that closes the connection
  // comes last.
  for (const Case& c : cases) {
    c.arrange();
    EXPECT_EQ(c.call(), 0) << c.name;
    EXPECT_EQ(bertkit_last_error_code(0), c.code) << c.name << ": " << bertkit_last_error(0);
    // A fault that is still armed would hit the successful call that follows.
    server().clear_faults();
    // After a close there is no connection left on which a success could be shown.
    if (c.code == BERTKIT_ERROR_CLOSED) break;
    // The success resets the code to NONE, so the code found in the next case must come from that
    // case's own failure.
    EXPECT_EQ(APITXEnable(0, 1, 1), 1) << c.name;
    EXPECT_EQ(bertkit_last_error_code(0), BERTKIT_ERROR_NONE) << "after a success";
  }
  bertkit_set_timeout(0, 0);
}
