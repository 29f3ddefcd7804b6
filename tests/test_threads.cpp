// 32 threads on 32 device indices, each with a simulated instrument of its own, running a
// bounded mixed loop of calls whose results are checked: calls on different indices must
// never see each other's traffic or state. Built with -fsanitize=thread by
// `./run.sh test-tsan`.
#include <atomic>
#include <cstdio>
#include <memory>
#include <thread>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"
#include "support/sim_fixture.h"

namespace {

constexpr int kThreads = 32;
constexpr int kRounds = 40;

struct Instrument {
  std::unique_ptr<bertsim::Server> server;
  std::string address;
};

}  // namespace

TEST(Threads, ThirtyTwoIndicesOnThirtyTwoInstrumentsInParallel) {
  std::vector<Instrument> instruments(kThreads);
  for (int i = 0; i < kThreads; ++i) {
    auto profile = bertsim::profile_for(5163);
    profile.serial = 0x10000u + static_cast<uint32_t>(i);
    auto& inst = instruments[static_cast<std::size_t>(i)];
    inst.server = std::make_unique<bertsim::Server>(bertsim::make_instrument(profile));
    inst.server->keep_log(false);
    bool started = false;
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
      inst.address = bktest::fresh_loopback_address();
      started = inst.server->start(inst.address);
    }
    ASSERT_TRUE(started);
  }
  std::atomic<int> calls{0}, wrong{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      const auto index = static_cast<unsigned char>(i);
      const auto& inst = instruments[static_cast<std::size_t>(i)];
      auto check = [&](bool ok) {
        ++calls;
        if (!ok) ++wrong;
      };
      check(APIConnect(index, inst.address.c_str()) == 1);
      for (int r = 0; r < kRounds; ++r) {
        // A value of this index and round, written and read back on a scratch register.
        uint16_t v = static_cast<uint16_t>(i * 1000 + r);
        check(APIAccessBoardRegister(index, 1, 3, 100, &v) == 1);
        uint16_t back = 0;
        check(APIAccessBoardRegister(index, 0, 3, 100, &back) == 1 && back == v);
        check(APIReadBoardID(index) == 5163);
        check(APIReadBoardSN(index) == 0x10000 + i);
        double rate = 0;
        check(APIMonitor(index, r % 4, 1, &rate) == 1 && rate > 0);
        if (r % 10 == 0) check(bertkit_set_timeout(index, 1000 + r) == 1);
      }
      check(APIDisconnect(index) == 1);
    });
  }
  for (auto& t : threads) t.join();
  for (auto& inst : instruments) inst.server->stop();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(calls.load(), kThreads * (2 + kRounds * 5 + kRounds / 10));
  std::printf("%d threads x %d calls each, %d wrong\n", kThreads, calls.load() / kThreads, wrong.load());
}
