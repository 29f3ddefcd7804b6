#include "support/sim_fixture.h"

using bktest::SimTest;

TEST_F(SimTest, ConnectReadsBoardType) {
  use_board(5891);
  connect();
  EXPECT_EQ(APIReadBoardID(0), 5891);
}
