// Clock profile text: file names, entry lines, the fixed-count and variable-length
// readers, the selector header, and the refusals that keep a malformed file off the chip.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "clocking/clock_profile.h"
#include "clocking/clock_source.h"

using bertkit::FormatProfile;
using bertkit::ParseFixedProfile;
using bertkit::ParseVariableProfile;
using bertkit::ProfileEntry;
using bertkit::ProfileError;
using bertkit::ProfileFileName;

namespace {

// A profile text: the header, then `n` entries "i,i+1" (i from 1), each ended by `eol`.
std::string profile(std::size_t n, const std::string& header = "BertOnly", const std::string& eol = "\n") {
  std::string s = header + eol;
  for (std::size_t i = 1; i <= n; ++i) s += std::to_string(i) + "," + std::to_string(i + 1) + eol;
  return s;
}

// Trailing zeros and a bare decimal point are dropped, so 28 gives "28.clk", while 1/3 is cut to
// ten digits. The name has to match the file on disk character for character.
TEST(ClockProfileName, RatesAreWrittenWithTenSignificantDigits) {
  struct Case {
    double rate;
    const char* name;
  } cases[] = {
      {25.78125, "./clk/25.78125.clk"}, {10.3125, "./clk/10.3125.clk"}, {14.025, "./clk/14.025.clk"},
      {28, "./clk/28.clk"},             {12.16512, "./clk/12.16512.clk"}, {8.5, "./clk/8.5.clk"},
      {28.05, "./clk/28.05.clk"},       {1.0 / 3.0, "./clk/0.3333333333.clk"},
  };
  for (const auto& c : cases) EXPECT_EQ(ProfileFileName("./clk/", c.rate), c.name) << c.rate;
}

TEST(ClockProfileName, PairsAndTheDirectoryAsGiven) {
  EXPECT_EQ(ProfileFileName("./clk/", 10.3125, 25.78125), "./clk/10.3125_25.78125.clk");
  EXPECT_EQ(ProfileFileName("profiles", 28.05, 14.025), "profiles28.05_14.025.clk");  // no separator added
  EXPECT_EQ(ProfileFileName("", 25), "25.clk");
}

TEST(ClockProfileEntry, NumbersAreCLiteralsTruncatedToTheirLow16Bits) {
  struct Case {
    const char* line;
    ProfileEntry entry;
  } cases[] = {
      {"2852,219", {2852, 219}},   {"0x0B24,0xD8", {2852, 216}}, {"  12,  34", {12, 34}},
      {"12.9,3.7", {12, 3}},       {"70000,1", {4464, 1}},        {"-1,5", {65535, 5}},
      {"12;34", {12, 34}},         {"12,34,extra", {12, 34}},     {"1e2,0X10", {100, 16}},
      {"12,34\t ", {12, 34}},
  };
  for (const auto& c : cases) {
    auto p = ParseFixedProfile(std::string("h\n") + c.line + "\n", 1);
    ASSERT_TRUE(p.ok()) << c.line;
    EXPECT_EQ(p.entries.at(0), c.entry) << c.line;
  }
}

TEST(ClockProfileEntry, LinesWithoutAnAddressAndAValueAreRefused) {
  // "12,34 junk" fails because the junk belongs to the second field, whereas "12,34,extra" above
  // passes because the extra text is a field of its own. Infinity and NaN are refused too, as they
  // have no 16-bit value.
  for (const char* line : {"abc,1", "12,", "12", "12,x", "12,34 junk", ",12", "12,inf", "nan,1", "12,+-3"}) {
    auto p = ParseFixedProfile(std::string("h\n1,1\n") + line + "\n", 2);
    EXPECT_EQ(p.error, ProfileError::kBadEntry) << line;
    EXPECT_EQ(p.line, 3) << line;
    EXPECT_TRUE(p.entries.empty()) << line;
  }
}

TEST(ClockProfileFixed, ReadsExactlyItsCountAndRefusesAShortFile) {
  for (std::size_t count : {45u, 378u, 379u, 381u}) {
    for (const char* eol : {"\n", "\r\n"}) {
      // The extra line would be a bad entry if it were parsed, so success proves that reading
      // stops at the count.
      auto whole = ParseFixedProfile(profile(count, "BertOnly", eol) + "junk line\n", count);
      ASSERT_TRUE(whole.ok()) << count;
      // Holds for both line ends, so the carriage return of "\r\n" must not stay in the header.
      EXPECT_EQ(whole.header, "BertOnly");
      ASSERT_EQ(whole.entries.size(), count);
      EXPECT_EQ(whole.entries.back(), (ProfileEntry{uint16_t(count), uint16_t(count + 1)}));

      // One entry fewer than asked for is already an error, and no partial list is handed out that
      // a caller could apply.
      auto shorter = ParseFixedProfile(profile(count - 1, "BertOnly", eol), count);
      EXPECT_EQ(shorter.error, ProfileError::kTooShort) << count;
      EXPECT_TRUE(shorter.entries.empty());
    }
  }
  // A last line without its line end still counts.
  auto p = ParseFixedProfile("h\n1,2\n3,4", 2);
  // Success here means the end of the text closes a line just as a line end does.
  ASSERT_TRUE(p.ok());
  EXPECT_EQ(p.entries.back(), (ProfileEntry{3, 4}));
}

// The fixed reader counts lines, not filled lines: the empty one is taken as the second entry and
// fails there, before the shortage is noticed. The variable reader takes the same line as the end
// of the list.
TEST(ClockProfileFixed, AnEmptyLineInsideTheCountIsAFault) {
  auto p = ParseFixedProfile("h\n1,2\n\n3,4\n", 3);
  EXPECT_EQ(p.error, ProfileError::kBadEntry);
  EXPECT_EQ(p.line, 3);
}

// A line with no second field ends the list without an error, and whatever follows is ignored: "3"
// leaves one entry and the later "5,6" is never taken. The fixed reader refuses such a line. A
// header alone is a valid, empty profile, and 500 entries is the largest size accepted.
TEST(ClockProfileVariable, StopsAtTheFirstLineWithoutASecondField) {
  struct Case {
    std::string text;
    std::size_t entries;
  } cases[] = {
      {"BertOnly\n1,2\n3,4\n\n5,6\n", 2},  // the fourth line is empty
      {"BertOnly\n1,2\n3\n5,6\n", 1},      // one field only
      {"BertOnly\r\n1,2\r\n3,4\r\n", 2},
      {"BertOnly\n1,2\n,\n5,6\n", 1},      // separators without fields
      {"BertOnly\n", 0},
      {profile(500), 500},
  };
  for (const auto& c : cases) {
    auto p = ParseVariableProfile(c.text);
    ASSERT_TRUE(p.ok()) << c.text;
    EXPECT_EQ(p.entries.size(), c.entries) << c.text;
  }
}

TEST(ClockProfileVariable, RefusesMoreThan500EntriesAndBadLines) {
  auto over = ParseVariableProfile(profile(501));
  EXPECT_EQ(over.error, ProfileError::kTooLong);
  // Header plus 501 entries: the error names the line of the first entry over the limit.
  EXPECT_EQ(over.line, 502);
  EXPECT_TRUE(over.entries.empty());

  // "x,4" has a second field, so it does not end the list; its unreadable address makes it an
  // error.
  auto bad = ParseVariableProfile("h\n1,2\nx,4\n");
  EXPECT_EQ(bad.error, ProfileError::kBadEntry);
  EXPECT_EQ(bad.line, 3);
}

TEST(ClockProfileText, LinesOfMoreThan99CharactersAndEmptyTextsAreRefused) {
  // The length is 2 for "1,", 97 zeros and the final 1, which makes 100. With 96 zeros it is 99,
  // the longest line accepted.
  const std::string long_entry = "1," + std::string(97, '0') + "1";  // 100 characters
  const std::string longest = "1," + std::string(96, '0') + "1";     // 99 characters
  EXPECT_EQ(ParseFixedProfile("h\n" + long_entry + "\n", 1).error, ProfileError::kLineTooLong);
  EXPECT_EQ(ParseVariableProfile("h\n" + long_entry + "\n").error, ProfileError::kLineTooLong);
  // The header is held to the same limit as the entries.
  EXPECT_EQ(ParseFixedProfile(std::string(100, 'h') + "\n1,2\n", 1).error, ProfileError::kLineTooLong);
  // The line end is not counted: with its carriage return this line would have 100 characters and
  // be refused.
  EXPECT_TRUE(ParseFixedProfile("h\n" + longest + "\r\n", 1).ok());
  EXPECT_EQ(ParseFixedProfile("", 1).error, ProfileError::kNoHeader);
  EXPECT_EQ(ParseVariableProfile("").error, ProfileError::kNoHeader);
}

// Reading stops at the first character that does not fit the number, so "1 input B" gives 1. A
// header without a number gives 0, which makes "BertOnly", "0" and an empty header alike to the
// caller.
TEST(ClockProfileHeader, TheSelectorReadsTheLeadingNumber) {
  struct Case {
    const char* header;
    double number;
  } cases[] = {{"BertOnly", 0}, {"1", 1}, {"2", 2}, {" 0x1", 1}, {"", 0}, {"1 input B", 1}, {"-3", -3}};
  for (const auto& c : cases) EXPECT_EQ(bertkit::ProfileHeaderNumber(c.header), c.number) << c.header;
}

TEST(ClockProfileWriter, WritesWhatTheReadersReadBack) {
  // Includes 0 and 65535, the ends of the 16-bit range, to show that they survive the round trip.
  const std::vector<uint16_t> addresses = {2852, 11, 65535, 0}, values = {216, 108, 255, 0};
  const std::string text = FormatProfile(addresses, values);
  EXPECT_EQ(text, "BertOnly\n2852,216\n11,108\n65535,255\n0,0\n");
  auto p = ParseFixedProfile(text, 4);
  ASSERT_TRUE(p.ok());
  for (std::size_t i = 0; i < addresses.size(); ++i)
    EXPECT_EQ(p.entries[i], (ProfileEntry{addresses[i], values[i]}));
  EXPECT_EQ(ParseVariableProfile(text).entries, p.entries);
}

}  // namespace

namespace {

using bertkit::ClockSource_Z77_61M;

// For 25 Gbit/s the references are 25000 / 40 = 625 and 25000 / 80 = 312.5 MHz; times 4 and times
// 8 both reach a vco of 2500. The index counts through this list from 0.
TEST(ClockSource, ListsTheReferencesOfARateInDivisorOrder) {
  ClockSource_Z77_61M source;
  auto first = source.SelectReference(25.0, 0);
  ASSERT_TRUE(first);
  ASSERT_EQ(source.Choices.size(), 2u);
  // These refer into Choices, which a later SelectReference call rebuilds, so they are compared
  // before the next call.
  const auto& a = source.Choices[0];
  const auto& b = source.Choices[1];
  EXPECT_EQ(std::make_tuple(a.divisor, a.multiplier, a.reference, a.vco), std::make_tuple(40, 4, 625.0, 2500.0));
  EXPECT_EQ(std::make_tuple(b.divisor, b.multiplier, b.reference, b.vco), std::make_tuple(80, 8, 312.5, 2500.0));
  EXPECT_EQ(first->divisor, 40);
  EXPECT_EQ(source.SelectReference(25.0, 1)->divisor, 80);
}

TEST(ClockSource, AnIndexOutsideTheCandidatesGivesNoChoice) {
  ClockSource_Z77_61M source;
  // The rate 25 has two candidates, so 2 is the first index past the end.
  for (int index : {2, 3, -1, 1000}) EXPECT_FALSE(source.SelectReference(25.0, index)) << index;
  // A rate without any reference in range has no candidates at all.
  EXPECT_FALSE(source.SelectReference(0.5, 0));
  // The calls with 25.0 had filled the list, so this also shows that a failed search leaves no old
  // candidates behind.
  EXPECT_TRUE(source.Choices.empty());
  // Every choice of a usual rate sits in its band, below the ceiling.
  for (double rate : {10.3125, 25.78125, 28.05}) {
    source.SelectReference(rate, 0);
    ASSERT_FALSE(source.Choices.empty()) << rate;
    for (const auto& c : source.Choices) {
      // Both bands describe the same vco range: 303.75 * 8 and 607.5 * 4 are 2430, 322.5 * 8 and
      // 645 * 4 are 2580. For 25.78125 a divisor of 80 gives about 322.27, just inside.
      const bool in8 = c.multiplier == 8 && c.reference >= 303.75 && c.reference <= 322.5;
      const bool in4 = c.multiplier == 4 && c.reference >= 607.5 && c.reference <= 645.0;
      EXPECT_TRUE(in8 || in4) << rate << " / " << c.divisor;
      EXPECT_DOUBLE_EQ(c.vco, c.reference * c.multiplier);
    }
  }
}

}  // namespace
