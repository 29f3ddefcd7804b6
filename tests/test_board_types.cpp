// The board-type table against the instrument family's board-type list: channel count,
// identity map entries, revision check at connect and phase-step family of every code.
#include <gtest/gtest.h>

#include <set>

#include "device/board_types.h"

using namespace bertkit;

namespace {

struct Case {
  int code;
  int channels;
  int map_entries;
  RevisionCheck check;
  bool fixed_phase_step;  // 1.5625 ps whatever the rate
};

constexpr RevisionCheck kNo = RevisionCheck::kNone;

// The per-channel state holds kChannelSlots channels: the 24-channel board maps them all.
const Case kFamily[] = {
    {5126, 2, 8, kNo, false},
    {5163, 4, 4, kNo, false},
    {5208, 4, 8, kNo, false},
    {5214, 4, 4, kNo, false},
    {5291, 4, 4, kNo, false},
    {5306, 4, 4, RevisionCheck::kEvb, false},
    {5342, 8, 8, kNo, false},
    {5388, 8, 8, kNo, false},
    {5413, 12, 12, kNo, false},
    {5452, 4, 4, kNo, false},
    {5487, 4, 4, RevisionCheck::kJit, false},
    {5519, 4, 4, RevisionCheck::kSundrae, false},
    {5546, 3, 3, kNo, false},
    {5627, 4, 4, kNo, false},
    {5661, 24, kChannelSlots, kNo, false},
    {5793, 4, 4, RevisionCheck::kRhx, false},
    {5796, 4, 8, RevisionCheck::kCleanJit61K, false},
    {5798, 4, 4, kNo, false},
    {5816, 4, 4, RevisionCheck::kEqlHv61M, true},
    {5853, 4, 4, RevisionCheck::kCleanJit61Mrv2, true},
    {5891, 16, 16, kNo, false},
    {5925, 4, 8, kNo, false},
    {5968, 4, 4, RevisionCheck::k8W, true},
};

TEST(BoardTypes, EveryCodeOfTheFamilyHasItsRow) {
  for (const Case& c : kFamily) {
    const BoardTypeRow& row = board_type_row(c.code);
    EXPECT_EQ(row.code, c.code);
    EXPECT_EQ(row.channels, c.channels) << c.code;
    EXPECT_EQ(row.map_entries, c.map_entries) << c.code;
    EXPECT_EQ(row.revision_check, c.check) << c.code;
    EXPECT_EQ(row.calibrated_step, c.fixed_phase_step) << c.code;
  }
}

TEST(BoardTypes, TheTableHoldsTheFamilyAndNothingElse) {
  std::set<int> expected{0};  // the row of a board that answered no type
  for (const Case& c : kFamily) expected.insert(c.code);
  std::set<int> rows;
  const auto all = board_type_rows();
  for (std::size_t i = 0; i + 1 < all.size(); ++i)
    EXPECT_TRUE(rows.insert(all[i].code).second) << "two rows for " << all[i].code;
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(&all.back(), &other_board_row());
}

TEST(BoardTypes, UnknownCodesTakeTheAnyOtherRow) {
  for (int code : {1, 5000, 5583, 65535, -1}) {
    const BoardTypeRow& row = board_type_row(code);
    EXPECT_EQ(&row, &other_board_row()) << code;
    EXPECT_EQ(row.channels, 4);
    EXPECT_EQ(row.map_entries, 0);
    EXPECT_EQ(row.revision_check, kNo);
    EXPECT_FALSE(row.calibrated_step);
  }
  // Code 0 is set up like any other board.
  EXPECT_EQ(board_type_row(0).channels, 4);
  EXPECT_EQ(board_type_row(0).map_entries, 0);
}

// The variable boards name the eight-channel rule they follow.
TEST(BoardTypes, VariableBoardsNameTheirEightChannelRule) {
  for (const Case& c : kFamily) {
    const auto rule = board_type_row(c.code).eight_channels;
    if (c.code == 5306)
      EXPECT_EQ(rule, EightChannels::kEvbRevision2);
    else if (c.code == 5519)
      EXPECT_EQ(rule, EightChannels::kSundraeRev1);
    else
      EXPECT_EQ(rule, EightChannels::kNever) << c.code;
  }
}

}  // namespace
