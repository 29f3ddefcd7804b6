// Values the board hands back that no setting of the library could have stored (a status
// item of 1e300, of NaN) must not push an operation into undefined behaviour: restore
// re-applies them as the calls they stand for, which refuse what they cannot take. The
// sanitizer builds turn any overflow here into a failed test.
#include <cmath>
#include <limits>

#include "support/sim_fixture.h"

using bktest::SimTest;

TEST_F(SimTest, RestoreTakesAnyStoredClockOutput) {
  connect();
  const uint32_t clock_out_item = 0x2000 + 8 * 2;  // status item 2 of channel 0
  for (double stored : {1e300, -1e300, 8.6e9, -8.6e9, std::numeric_limits<double>::quiet_NaN(), 21.0}) {
    fw().set_memory_double(clock_out_item, stored);
    APIRestoreAllConfig(0);
    double back = 0;
    ASSERT_EQ(APIMonitor(0, 0, 2, &back), 1) << stored;
    if (stored == 21.0) {
      EXPECT_EQ(back, 21.0);  // a clock output the board can have: kept
    }
  }
}
