// The link's cost beside bare exchanges, and a soak of one session.
//
// LinkOverhead: on one loopback connection to the simulator, register reads through
// HwLayer (stale-byte discard, one deadline, whole reply) and bare exchanges (one send of
// the 128-byte frame, receives until the 8-byte reply is in), alternated in one run; the
// counter `ratio` is library time / bare time.
// Soak: 200 000 register exchanges on one device index; resident memory and open
// descriptors sampled every 20 000, and their growth reported.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench/support.h"
#include "device/device.h"
#include "link/hw_layer.h"
#include "link/timing.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Loopback {
  std::unique_ptr<bertsim::Server> server;
  std::string address;
  bool ready = false;
  Loopback() {
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument());
    server->keep_log(false);
    address = bench::serve_on_loopback(*server, "127.66.54.");
    ready = !address.empty();
  }
  ~Loopback() { server->stop(); }
};

bool bare_register_read(int fd, uint8_t* frame, uint8_t* reply) {
  frame[0] = 0xF0;
  frame[4] = 20;
  frame[5] = 0;
  return bench::bare_exchange(fd, frame, reply, 3);  // the simulator's default register reply
}

void BM_LinkOverhead(benchmark::State& state) {
  Loopback link;
  bertkit::HwLayer hw;
  if (!link.ready || !hw.OpenSession(link.address.c_str(), bertsim::kDefaultPort)) {
    state.SkipWithError("no loopback address to serve on");
    return;
  }
  uint8_t frame[128] = {}, reply[1024];
  Clock::duration bare{}, library{};
  constexpr int kBatch = 64;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i)
      if (!bare_register_read(hw.descriptor(), frame, reply)) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    uint16_t v = 0;
    for (int i = 0; i < kBatch; ++i)
      if (!hw.RegisterTransaction(0, 0, 20, &v)) state.SkipWithError("exchange failed");
    auto t2 = Clock::now();
    bare += t1 - t0;
    library += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations()) * kBatch;
  state.counters["bare_us"] = std::chrono::duration<double, std::micro>(bare).count() / n;
  state.counters["library_us"] = std::chrono::duration<double, std::micro>(library).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(library).count() /
                            std::chrono::duration<double>(bare).count();
}
BENCHMARK(BM_LinkOverhead)->Unit(benchmark::kMillisecond);

long resident_kib() {
  long pages = 0, resident = 0;
  if (FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

void BM_Soak(benchmark::State& state) {
  Loopback link;
  static bertkit::DODodi_VAZ device;  // like an entry of the device table
  if (!link.ready || device.Connect(link.address) != 1) {
    state.SkipWithError("no loopback address to serve on");
    return;
  }
  constexpr int kExchanges = 200000, kSample = 20000;
  long rss0 = 0, rss_max = 0;
  int fd0 = 0, fd_max = 0;
  for (auto _ : state) {
    for (int i = 1; i <= kExchanges; ++i) {
      device.Hw.begin_call();
      uint16_t v = static_cast<uint16_t>(i);
      if (device.AccessBoardRegister(i % 2, 3, 100, &v) != 1) state.SkipWithError("exchange failed");
      if (i % kSample == 0) {
        const long rss = resident_kib();
        const int fds = open_descriptors();
        if (i == kSample) rss0 = rss, fd0 = fds;
        rss_max = std::max(rss_max, rss);
        fd_max = std::max(fd_max, fds);
        std::fprintf(stderr, "soak: %6d exchanges, resident %ld KiB, %d descriptors\n", i, rss, fds);
      }
    }
  }
  device.Disconnect();
  state.counters["rss_growth_kib"] = static_cast<double>(rss_max - rss0);
  state.counters["fd_growth"] = fd_max - fd0;
}
BENCHMARK(BM_Soak)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("BERTKIT_NO_PAUSE", "1", 1);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
