// bertsim at the limits of its process: out of descriptors it goes on accepting once some
// are free again, a connection beyond its cap or without a thread is closed, and each
// says so on stderr; it never hangs or aborts. Each case runs bertsim as a child under a
// resource limit of its own (ulimit), so the test process keeps its own limits.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "link/hw_layer.h"
#include "support/process.h"
#include "support/sim_fixture.h"

namespace {

// bertsim on a fresh loopback address under `limit` ("ulimit -n 24"), with `args`.
struct LimitedSim {
  LimitedSim(const std::string& limit, std::vector<std::string> args)
      : address(bktest::fresh_loopback_address()),
        process(bktest::Launch{"/bin/sh", make_args(limit, args), {}, {}}) {}
  std::vector<std::string> make_args(const std::string& limit, std::vector<std::string> args) {
    std::vector<std::string> a{"-c", limit + " && exec \"$0\" \"$@\"", BERTSIM_EXE, "--listen", address};
    a.insert(a.end(), args.begin(), args.end());
    return a;
  }
  // Waits until it listens.
  bool listening() {
    return process.wait_for_output("Ctrl-C stops");
  }
  // A connection that only holds a descriptor of the simulator (no traffic).
  int hold() {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(6653);
    ::inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      ::close(fd);
      return -1;
    }
    held.push_back(fd);
    return fd;
  }
  void release() {
    for (int fd : held) ::close(fd);
    held.clear();
  }
  // A register read through the library's own session works.
  bool answers() {
    bertkit::HwLayer hw;
    hw.set_timeout_ms(2000);
    uint16_t v = 0;
    return hw.OpenSession(address.c_str(), 6653) && hw.RegisterTransaction(0, 0, 20, &v) && v == 5163;
  }
  ~LimitedSim() { release(); }

  std::string address;
  bktest::Process process;
  std::vector<int> held;
};

bool sanitized() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
  return true;
#endif
#endif
  return false;
}

}  // namespace

TEST(SimLimits, OutOfDescriptorsItWaitsAndGoesOnAccepting) {
  LimitedSim sim("ulimit -n 24", {});
  ASSERT_TRUE(sim.listening()) << sim.process.so_far().err;
  for (int i = 0; i < 40; ++i) ASSERT_GE(sim.hold(), 0);  // more than it has descriptors for
  EXPECT_TRUE(sim.process.wait_for_error("cannot accept a connection: Too many open files; trying again every 100 ms"))
      << sim.process.so_far().err;
  sim.release();
  EXPECT_TRUE(sim.answers()) << "no longer served after running out of descriptors";
  EXPECT_TRUE(sim.process.wait_for_error("accepting connections again"));
}

TEST(SimLimits, AConnectionBeyondTheCapIsClosedAndSaidSo) {
  LimitedSim sim("true", {"--max-connections", "2"});
  ASSERT_TRUE(sim.listening()) << sim.process.so_far().err;
  bertkit::HwLayer a, b, c;
  uint16_t v = 0;
  ASSERT_TRUE(a.OpenSession(sim.address.c_str(), 6653) && a.RegisterTransaction(0, 0, 20, &v));
  ASSERT_TRUE(b.OpenSession(sim.address.c_str(), 6653) && b.RegisterTransaction(0, 0, 20, &v));
  ASSERT_TRUE(c.OpenSession(sim.address.c_str(), 6653));  // the system takes the connect
  EXPECT_FALSE(c.RegisterTransaction(0, 0, 20, &v));
  EXPECT_TRUE(sim.process.wait_for_error("connections are open, the most it serves")) << sim.process.so_far().err;
  a.CloseSession();
  // Once one is closed a new connection is served again.
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = sim.answers();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served);
}

TEST(SimLimits, AConnectionWithoutAThreadIsClosedAndItGoesOn) {
  if (sanitized()) GTEST_SKIP() << "a sanitizer build reserves more address space than the limit allows";
  // Every thread reserves its stack: 300 MB of address space holds a few dozen.
  LimitedSim sim("ulimit -v 300000", {"--max-connections", "4000"});
  ASSERT_TRUE(sim.listening()) << sim.process.so_far().err;
  for (int i = 0; i < 150; ++i) sim.hold();
  EXPECT_TRUE(sim.process.wait_for_error("cannot start a thread for it")) << sim.process.so_far().err;
  sim.release();
  bool served = false;
  for (int i = 0; i < 100 && !served; ++i) {
    served = sim.answers();
    if (!served) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(served) << sim.process.so_far().err;
}
