// Every wait of the link ends by its deadline, also in a host that receives signals.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "link/hw_layer.h"
#include "support/sim_fixture.h"

using bertkit::HwLayer;
using bertsim::Fault;
using Clock = std::chrono::steady_clock;
using bktest::SimTest;

namespace {

// Interrupts one thread with a signal every 20 ms while it lives, through a handler that
// does not restart system calls: each blocking call of that thread ends with EINTR.
class SignalStorm {
 public:
  explicit SignalStorm(pthread_t victim) : victim_(victim) {
    struct sigaction sa {};
    sa.sa_handler = [](int) {};
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0;
    ::sigaction(SIGUSR1, &sa, &old_);
    thread_ = std::thread([this] {
      while (!stop_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ::pthread_kill(victim_, SIGUSR1);
        ++sent_;
      }
    });
  }
  ~SignalStorm() {
    stop_ = true;
    thread_.join();
    ::sigaction(SIGUSR1, &old_, nullptr);
  }
  int sent() const { return sent_; }

 private:
  pthread_t victim_;
  struct sigaction old_ {};
  std::atomic<bool> stop_{false};
  std::atomic<int> sent_{0};
  std::thread thread_;
};

double seconds_since(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// A listener on a loopback address of its own whose accept queue is full, so a further
// connect to it is never answered.
struct FullListener {
  FullListener() : address(bktest::fresh_loopback_address()) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(6653);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ok = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0 && ::listen(fd, 0) == 0;
    for (int i = 0; ok && i < 3; ++i) {
      int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
      ::connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
      fillers.push_back(c);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ~FullListener() {
    for (int c : fillers) ::close(c);
    if (fd >= 0) ::close(fd);
  }
  std::string address;
  int fd = -1;
  bool ok = false;
  std::vector<int> fillers;
};

}  // namespace

// A 0.2 s time-out under a 20 ms signal storm ends after about 0.2 s (a wait that restarted
// its time-out at every signal would never end); the bound leaves room for a busy machine.
TEST_F(SimTest, ExchangeTimeOutIsNotExtendedBySignals) {
  HwLayer hw;
  hw.set_timeout_ms(200);
  ASSERT_TRUE(hw.OpenSession(address_.c_str(), 6653));
  server().inject({Fault::Kind::NoReply});
  SignalStorm storm(::pthread_self());
  const auto start = Clock::now();
  uint16_t v = 0;
  EXPECT_FALSE(hw.RegisterTransaction(0, 0, 20, &v));
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_GT(storm.sent(), 3);
  EXPECT_STREQ(hw.last_error(),
               "exchange timed out after 0.2 s (register 20 of target 0); reconnecting before the next exchange");
}

TEST(LinkDeadlines, ConnectThatIsNeverAnsweredEndsByItsTimeOut) {
  FullListener listener;
  ASSERT_TRUE(listener.ok);
  HwLayer hw;
  hw.set_timeout_ms(200);
  SignalStorm storm(::pthread_self());
  const auto start = Clock::now();
  EXPECT_FALSE(hw.OpenSession(listener.address.c_str(), 6653));
  EXPECT_LT(seconds_since(start), 2.0);
  EXPECT_EQ(std::string(hw.last_error()), "connect " + listener.address + ":6653: timed out after 0.2 s");
  EXPECT_FALSE(hw.is_open());
}

TEST(LinkDeadlines, RefusedConnectSaysSo) {
  const std::string nobody = bktest::fresh_loopback_address();
  HwLayer hw;
  EXPECT_FALSE(hw.OpenSession(nobody.c_str(), 6653));
  EXPECT_EQ(std::string(hw.last_error()), "connect " + nobody + ":6653: connection refused");
  EXPECT_FALSE(hw.OpenSession("127.0.0", 6653));  // parsed as text only: never connected
  EXPECT_STREQ(hw.last_error(), "connect 127.0.0: not a dotted IPv4 address");
}
