// The library's operations beside a bare blocking C client replaying the same frames on
// the same loopback connection, in the simulator's default reply dialect (register
// replies 3 bytes, memory blocks 128, module reads exact, blocks 1024).
//
// Each benchmark captures the frames one call of the operation sends, then alternates in
// one run: the call through the library, and the bare replay (a blocking send of each
// 128-byte frame, blocking receives until its reply is in, nothing else). Counters:
// library_us and bare_us are the medians of the per-call times, ratio = their quotient.
// Arg 1 pins the thread to one CPU (the simulator's threads stay free); Arg 0 leaves it
// unpinned. Pauses are off.
//
// Run with --run=library|bare OP N (no benchmark) to make N calls of one operation one way
// only (OP: register, profile, eye, bathtub, vbathtub), for counting system calls, heap
// allocations or instructions: strace -ff -o /tmp/st bench_link_ops --run=library register 2000,
// then count the calls between the two getppid markers in the main thread's file
// (--syscalls=WAY N is --run=WAY register N).
#include <benchmark/benchmark.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "clocking/clock_profile.h"
#include "clocking/si5346.h"
#include "device/device.h"
#include "link/hw_layer.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"

namespace {

using Clock = std::chrono::steady_clock;
struct Frame {
  std::array<uint8_t, 128> bytes;
  std::size_t reply;
};
using Frames = std::vector<Frame>;

struct Rig {
  std::unique_ptr<bertsim::Server> server;
  bertkit::DODodi_VAZ* dev = nullptr;
  bool ready = false;
  explicit Rig(uint16_t board) {
    static bertkit::DODodi_VAZ device;  // like an entry of the device table
    dev = &device;
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument(bertsim::profile_for(board)));
    std::string address;
    for (int last = 1; last < 60 && !ready; ++last) {
      address = "127.66.58." + std::to_string(last);
      ready = server->start(address, bertsim::kDefaultPort);
    }
    server->keep_log(false);
    ready = ready && dev->Connect(address) == 1;
  }
  ~Rig() {
    if (ready) dev->Disconnect();
    server->stop();
  }
  // The frames `op` sends, with the length of each one's reply in the server's dialect.
  Frames capture(const std::function<int()>& op) {
    server->keep_log(true);
    server->clear_log();
    op();
    Frames out;
    const bertsim::Dialect d = server->dialect();
    for (const auto& r : server->log()) out.push_back({r.request.bytes, d.length_for(r.request)});
    server->clear_log();
    server->keep_log(false);
    return out;
  }
};

bool bare_replay(int fd, const Frames& frames) {
  static uint8_t reply[1024];
  for (const auto& f : frames) {
    if (::send(fd, f.bytes.data(), 128, MSG_NOSIGNAL) != 128) return false;
    for (std::size_t got = 0; got < f.reply;) {
      const ssize_t n = ::recv(fd, reply + got, f.reply - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
  }
  return true;
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<long>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

void pin(benchmark::State& state) {
  if (state.range(0) == 0) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  sched_getaffinity(0, sizeof set, &set);
  int first = 0;
  while (first < CPU_SETSIZE && !CPU_ISSET(first, &set)) ++first;
  CPU_ZERO(&set);
  CPU_SET(first, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void unpin() {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int i = 0; i < static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN)); ++i) CPU_SET(i, &set);
  sched_setaffinity(0, sizeof set, &set);
}

void side_by_side(benchmark::State& state, Rig& rig, const std::function<int()>& op, int repeat = 1) {
  pin(state);
  rig.dev->Hw.begin_call();
  op();  // what a first call sets up once (a BER gate) is not replayed
  const Frames frames = rig.capture(op);
  std::vector<double> bare, library;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < repeat; ++i)
      if (!bare_replay(rig.dev->Hw.descriptor(), frames)) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    for (int i = 0; i < repeat; ++i) {
      rig.dev->Hw.begin_call();
      if (op() != 1) state.SkipWithError("the operation failed");
    }
    auto t2 = Clock::now();
    bare.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count() / repeat);
    library.push_back(std::chrono::duration<double, std::micro>(t2 - t1).count() / repeat);
  }
  unpin();
  state.counters["exchanges"] = static_cast<double>(frames.size());
  state.counters["bare_us"] = median(bare);
  state.counters["library_us"] = median(library);
  state.counters["ratio"] = median(library) / median(bare);
}

void BM_RegisterExchange(benchmark::State& state) {
  Rig rig(5163);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  side_by_side(state, rig, [&] {
    uint16_t v = 0;
    return rig.dev->AccessBoardRegister(0, 0, 20, &v);
  }, 64);
}
BENCHMARK(BM_RegisterExchange)->Arg(0)->Arg(1)->MinTime(2.0);

void BM_ProfileLoad378(benchmark::State& state) {
  Rig rig(5163);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  const auto dir = std::filesystem::temp_directory_path() / ("bertkit_bench_ops_clk_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  bertkit::SI5346_API planner;
  double a_in = 156.25, f_a = 312.5, b_in = 156.25, f_b = 312.5;
  if (!planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, bertkit::SI5346_API::kModeDirect,
                               bertkit::PlannerOptionsOf(bertkit::board_type_row(5413))))
    return state.SkipWithError("plan failed");
  std::ofstream(dir / "25.78125.clk") << bertkit::FormatProfile(planner.RegisterAddresses, planner.RegisterValues);
  rig.dev->ClockDirectory = dir.string() + "/";
  side_by_side(state, rig, [&] { return rig.dev->LoadFullProfile(25.78125); });
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ProfileLoad378)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// A channel with its pattern locked, for the scans.
void bring_up(Rig& rig) {
  rig.dev->Hw.begin_call();
  rig.dev->SetPRBSPattern(0, 3, 0, 0, 0);
  rig.dev->TXEnable(0, 1);
  rig.dev->RXEnable(0, 1);
}

void BM_EyeScanWithAnalysis(benchmark::State& state) {
  Rig rig(5163);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  bring_up(rig);
  static std::vector<double> x(256 * 128), y(x.size()), z(x.size());
  side_by_side(state, rig, [&] { return rig.dev->GetEye(0, x.data(), y.data(), z.data()); });
}
BENCHMARK(BM_EyeScanWithAnalysis)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_HorizontalBathtub(benchmark::State& state) {
  Rig rig(5163);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  bring_up(rig);
  static double ps[1024], ber[1024];
  side_by_side(state, rig, [&] { return rig.dev->GetBathTub(0, ps, ber); });
}
BENCHMARK(BM_HorizontalBathtub)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_VerticalBathtub(benchmark::State& state) {
  Rig rig(5163);
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  bring_up(rig);
  static double mv[1024], ber[1024];
  side_by_side(state, rig, [&] { return rig.dev->GetVBathTub(0, 64, mv, ber); });
}
BENCHMARK(BM_VerticalBathtub)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

// N calls of one operation one way only (no benchmark), for counting system calls,
// heap allocations or instructions with strace, heaptrack or callgrind: "register",
// "profile", "eye", "bathtub" or "vbathtub". Between two getppid markers in the calling
// thread.
int one_way_run(const char* way, const char* what, long n) {
  Rig rig(5163);
  if (!rig.ready) return 1;
  std::function<int()> op;
  static std::vector<double> x(256 * 128), y(x.size()), z(x.size());
  const auto dir = std::filesystem::temp_directory_path() / ("bertkit_bench_ops_run_" + std::to_string(::getpid()));
  if (std::strcmp(what, "register") == 0) {
    op = [&] {
      uint16_t v = 0;
      return rig.dev->AccessBoardRegister(0, 0, 20, &v);
    };
  } else if (std::strcmp(what, "profile") == 0) {
    std::filesystem::create_directories(dir);
    bertkit::SI5346_API planner;
    double a_in = 156.25, f_a = 312.5, b_in = 156.25, f_b = 312.5;
    if (!planner.PlanFrequencies(&a_in, &f_a, &b_in, &f_b, bertkit::SI5346_API::kModeDirect,
                                 bertkit::PlannerOptionsOf(bertkit::board_type_row(5413))))
      return 1;
    std::ofstream(dir / "25.78125.clk") << bertkit::FormatProfile(planner.RegisterAddresses, planner.RegisterValues);
    rig.dev->ClockDirectory = dir.string() + "/";
    op = [&] { return rig.dev->LoadFullProfile(25.78125); };
  } else if (std::strcmp(what, "eye") == 0) {
    bring_up(rig);
    op = [&] { return rig.dev->GetEye(0, x.data(), y.data(), z.data()); };
  } else if (std::strcmp(what, "bathtub") == 0) {
    bring_up(rig);
    op = [&] { return rig.dev->GetBathTub(0, x.data(), y.data()); };
  } else if (std::strcmp(what, "vbathtub") == 0) {
    bring_up(rig);
    op = [&] { return rig.dev->GetVBathTub(0, 64, x.data(), y.data()); };
  } else {
    std::fprintf(stderr, "no operation %s (register, profile, eye, bathtub, vbathtub)\n", what);
    return 2;
  }
  // One call first, so that what the first call sets up once (a BER gate) is neither
  // captured nor counted.
  rig.dev->Hw.begin_call();
  if (op() != 1) return 1;
  const Frames frames = rig.capture(op);
  const bool library = std::strcmp(way, "library") == 0;
  std::fprintf(stderr, "marker: %ld %s %s calls (%zu exchanges each) start\n", n, way, what, frames.size());
  ::getppid();  // a marker in the trace
  for (long i = 0; i < n; ++i) {
    if (library) {
      rig.dev->Hw.begin_call();
      if (op() != 1) return 1;
    } else if (!bare_replay(rig.dev->Hw.descriptor(), frames)) {
      return 1;
    }
  }
  ::getppid();
  std::filesystem::remove_all(dir);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  ::setenv("BERTKIT_NO_PAUSE", "1", 1);
  for (int i = 1; i < argc; ++i) {
    // --syscalls=WAY N: N register exchanges (kept for the figures in performance.md).
    if (std::strncmp(argv[i], "--syscalls=", 11) == 0 && i + 1 < argc)
      return one_way_run(argv[i] + 11, "register", std::atol(argv[i + 1]));
    if (std::strncmp(argv[i], "--run=", 6) == 0 && i + 2 < argc)
      return one_way_run(argv[i] + 6, argv[i + 1], std::atol(argv[i + 2]));
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
