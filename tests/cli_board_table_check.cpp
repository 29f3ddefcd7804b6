// The library's board information against the table the command line kept of its own
// (tools/boards.cpp), so the command line can drop its table for bertkit_board_info
// without a board changing. The build leaves this test out once that table is gone.
#include "bertkit/bertkit_ext.h"
#include "boards.h"
#include "device/board_types.h"
#include "support/sim_fixture.h"

using bktest::SimTest;

TEST_F(SimTest, BoardInfoAgreesWithTheCommandLinesTable) {
  for (const int code : bkcli::known_board_codes()) {
    SCOPED_TRACE(code);
    const bkcli::BoardKind& kind = bkcli::board_kind(code);
    use_board(static_cast<uint16_t>(code));
    connect(0);
    struct bertkit_board_info info {};
    info.struct_size = sizeof info;
    ASSERT_EQ(bertkit_board_info(0, &info), 1);
    EXPECT_STREQ(info.variant, kind.variant);
    EXPECT_EQ(info.channel_count, bkcli::channel_count(0, code));
    EXPECT_EQ(info.known_type, bkcli::known_board(code) ? 1 : 0);
    EXPECT_EQ(info.per_channel_gate, kind.per_channel_gate ? 1 : 0);
    EXPECT_EQ(info.second_rate, kind.line_rates > 1 ? 1 : 0);
    EXPECT_EQ(info.channel_pairs, kind.channel_pairs ? 1 : 0);
    EXPECT_EQ(info.planned_clock, kind.planned_clock ? 1 : 0);
    ASSERT_EQ(APIDisconnect(0), 1);
  }
  // Every code the library has a row for is one the command line knew.
  int rows = 0;
  for (const auto& row : bertkit::board_type_rows()) rows += row.code != 0;
  EXPECT_EQ(rows, static_cast<int>(bkcli::known_board_codes().size()));
}
