// The link through the C interface: one time-out per call, the time-out and trace of a
// device index.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "bertkit/bertkit_ext.h"
#include "support/sim_fixture.h"

using bertsim::Fault;
using bertsim::FrameKind;
using bertsim::Request;
using bktest::SimTest;

extern char** environ;

namespace {

std::string read_file(const std::string& path) {
  std::ifstream f(path);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

std::string temp_path(const char* name) {
  return ::testing::TempDir() + name + std::to_string(::getpid());
}

bool board_type_read(const Request& r) {
  return r.kind == FrameKind::RegisterRead && r.target == 0 && r.address == 20;
}

}  // namespace

// An instrument that answers the board-type read and then goes silent costs the connect
// one time-out, not one per exchange; the next call tries again and works.
TEST_F(SimTest, SilentInstrumentCostsOneTimeOutPerCall) {
  server().inject({Fault::Kind::NoReply}, [](const Request& r) { return !board_type_read(r); });
  ASSERT_EQ(APIConnect(0, address_.c_str()), 1);  // 1: the session opened
  connected_.push_back(0);
  EXPECT_EQ(frames().size(), 2u);  // the board-type read and the one that timed out
  clear_log();
  EXPECT_EQ(APIReadBoardID(0), 5163);
  EXPECT_EQ(frames().size(), 1u);
}

// A status item whose exchange times out ends the call there: the item's remaining
// exchanges fail without traffic, and the next call makes all sixteen again.
TEST_F(SimTest, StatusItemStopsAtItsTimeOut) {
  connect();
  struct Case {
    std::function<int()> call;
    std::function<bool(const Request&)> silent;
    std::size_t frames;  // up to and with the one that timed out
  };
  double d = 0;
  const Case cases[] = {
      {[&] { return APIMonitor(0, 0, 1, &d); },
       [](const Request& r) { return r.kind == FrameKind::RegisterRead && r.address == 11; }, 2},
      {[&] { return APIWriteStatusToEEProm(0, 0, 3, 1.0); },
       [](const Request& r) { return r.kind == FrameKind::RegisterWrite && r.address == 10; }, 1},
      {[&] { return APIWriteStatusToEEProm(0, 0, 3, 1.0); },
       [](const Request& r) { return r.kind == FrameKind::RegisterWrite && r.address == 11; }, 2},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    clear_log();
    server().inject({Fault::Kind::NoReply}, cases[i].silent);
    EXPECT_EQ(cases[i].call(), 0) << i;
    EXPECT_EQ(frames().size(), cases[i].frames) << i;
    clear_log();
    EXPECT_EQ(cases[i].call(), 1) << i;
    EXPECT_EQ(frames().size(), 16u) << i;
  }
}

TEST_F(SimTest, TimeOutOfADeviceIndexIsSettable) {
  connect();
  EXPECT_EQ(bertkit_set_timeout(32, 100), 0);
  EXPECT_EQ(bertkit_set_timeout(0, -1), 0);
  // 1.5 s is beyond the suite's 1 s default, within 3 s.
  server().inject({Fault::Kind::LateReply, 0, 1500}, board_type_read);
  ASSERT_EQ(bertkit_set_timeout(0, 3000), 1);
  EXPECT_EQ(APIReadBoardID(0), 5163);
  ASSERT_EQ(bertkit_set_timeout(0, 0), 1);  // back to the default
  server().inject({Fault::Kind::LateReply, 0, 1500}, board_type_read);
  EXPECT_EQ(APIReadBoardID(0), 0);
}

TEST_F(SimTest, TraceOfADeviceIndexShowsEveryFrameAndItsMeaning) {
  const std::string path = temp_path("trace");
  std::remove(path.c_str());
  connect();
  EXPECT_EQ(bertkit_set_trace(32, path.c_str()), 0);
  EXPECT_EQ(bertkit_set_trace(0, "/nonexistent-folder/trace"), 0);
  ASSERT_EQ(bertkit_set_trace(0, path.c_str()), 1);
  EXPECT_EQ(APIReadBoardID(0), 5163);
  server().inject({Fault::Kind::NoReply}, board_type_read);
  EXPECT_EQ(APIReadBoardID(0), 0);
  ASSERT_EQ(bertkit_set_trace(0, nullptr), 1);
  const std::string traced = read_file(path);
  EXPECT_EQ(APIReadBoardID(0), 5163);
  EXPECT_EQ(read_file(path), traced);  // off: nothing more
  const std::string peer = address_ + ":6653";
  EXPECT_NE(traced.find(peer + " -> read register 20 of target 0\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find(" <- 3 bytes in "), std::string::npos) << traced;
  EXPECT_NE(traced.find(" ms: value 5163 (0x142B)\n"), std::string::npos) << traced;
  EXPECT_NE(traced.find(peer + " <- exchange timed out after 1 s (register 20 of target 0); reconnecting before "
                                "the next exchange\n"),
            std::string::npos)
      << traced;
  std::remove(path.c_str());
}

// Run as a process of its own by the test below, with BERTKIT_TRACE in its environment.
TEST_F(SimTest, DISABLED_TracedByTheEnvironment) {
  connect();
  EXPECT_EQ(APIReadBoardID(0), 5163);
}

TEST(LinkTrace, EnvironmentTracesEverySession) {
  const std::string path = temp_path("envtrace");
  std::remove(path.c_str());
  std::vector<std::string> env = {"BERTKIT_TRACE=" + path};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "BERTKIT_TRACE=", 14) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string self = "/proc/self/exe", filter = "--gtest_filter=SimTest.DISABLED_TracedByTheEnvironment",
              disabled = "--gtest_also_run_disabled_tests";
  char* argv[] = {self.data(), filter.data(), disabled.data(), nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv, envp.data()), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string traced = read_file(path);
  EXPECT_NE(traced.find(":6653 connected in "), std::string::npos) << traced;
  EXPECT_NE(traced.find(" ms: value 5163 (0x142B)\n"), std::string::npos) << traced;
  std::remove(path.c_str());
}
