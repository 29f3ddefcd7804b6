// Eye scans: the library's cost beside bare exchanges, the analysis beside the scan's I/O,
// and what flushing the eye file after every line costs.
//
// ScanOverhead: on one loopback connection to the simulator, a single-channel scan of 256
// row blocks through the library (HwLayer's ReadScanBlocks) and the same 256 requests as
// bare exchanges (one send of the 128-byte frame, receives until the 1024-byte reply is
// in), alternated in one run; `ratio` = library time / bare time.
// GetEye: the whole APIGetEye operation (fast-eye probe, 256 blocks, layout fill, contour,
// placement of the sampling point with its status items, pauses off) beside the bare
// exchanges of the scan, `ratio` likewise.
// Analysis: the layout fill, the contour analysis over the valid points, the placement
// arithmetic and the mask test on the 32768 points of one eye; `fraction_of_scan_io` =
// its time / the bare scan's time, measured side by side.
// EyeFile: the 32768-line eye file written with a flush after every line and with one
// flush at close; each beside the bare scan (`of_scan_io`).
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/support.h"
#include "device/device.h"
#include "measure/contour.h"
#include "measure/eye_mask.h"
#include "measure/result_files.h"
#include "measure/scan_decode.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kBlocks = 256;
constexpr int kPoints = 256 * 128;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A simulated 5163 with channel 0 up, and a device connected to it.
struct Rig {
  std::unique_ptr<bertsim::Server> server;
  bertkit::DODodi_VAZ* dev = nullptr;
  std::string address;
  bool ready = false;
  Rig() {
    setenv("BERTKIT_NO_PAUSE", "1", 1);
    static bertkit::DODodi_VAZ device;  // like an entry of the device table
    dev = &device;
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument());
    server->keep_log(false);
    address = bench::serve_on_loopback(*server, "127.66.55.");
    ready = !address.empty();
    if (!ready || dev->Connect(address) != 1) {
      ready = false;
      return;
    }
    dev->SetPRBSPattern(0, 3, 0, 0, 0);
    dev->TXEnable(0, 1);
    dev->RXEnable(0, 1);
    // The fast-eye probe puts the simulator's eye blocks into row format.
    dev->WriteReg(0, 0x30C, 0);
  }
  ~Rig() {
    if (ready) dev->Disconnect();
    server->stop();
  }
};

bool bare_scan(int fd, uint8_t* area) {
  uint8_t frame[128] = {0xF1, 0x02, 0x00, 0x00, 0x00};
  for (int k = 0; k < kBlocks; ++k) {
    frame[3] = static_cast<uint8_t>(k);
    if (!bench::bare_exchange(fd, frame, area + 1024 * k, 1024)) return false;
  }
  return true;
}

void BM_ScanOverhead(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  std::vector<uint8_t> area(kBlocks * 1024);
  Clock::duration bare{}, library{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!bare_scan(rig.dev->Hw.descriptor(), area.data())) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    rig.dev->Hw.begin_call();
    if (!rig.dev->Hw.ReadScanBlocks(0, kBlocks, area.data())) state.SkipWithError("scan failed");
    auto t2 = Clock::now();
    bare += t1 - t0;
    library += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_ms"] = seconds(bare) * 1e3 / n;
  state.counters["library_ms"] = seconds(library) * 1e3 / n;
  state.counters["ratio"] = seconds(library) / seconds(bare);
}
BENCHMARK(BM_ScanOverhead)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_GetEye(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  std::vector<uint8_t> area(kBlocks * 1024);
  std::vector<double> x(kPoints), y(kPoints), z(kPoints);
  Clock::duration bare{}, library{};
  for (auto _ : state) {
    rig.dev->WriteReg(0, 0x30C, 0);
    auto t0 = Clock::now();
    if (!bare_scan(rig.dev->Hw.descriptor(), area.data())) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    rig.dev->Hw.begin_call();
    if (rig.dev->GetEye(0, x.data(), y.data(), z.data()) != 1) state.SkipWithError("no eye");
    auto t2 = Clock::now();
    bare += t1 - t0;
    library += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["bare_scan_ms"] = seconds(bare) * 1e3 / n;
  state.counters["get_eye_ms"] = seconds(library) * 1e3 / n;
  state.counters["ratio"] = seconds(library) / seconds(bare);
}
BENCHMARK(BM_GetEye)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The analysis after a scan, on the rows of the simulator's eye.
struct Analysis {
  std::vector<uint8_t> raw = std::vector<uint8_t>(kBlocks * 1024);
  std::vector<double> x = std::vector<double>(kPoints), y = x, z = x, m = x, mx = x, my = x;
  bertkit::ContourGrid contour;
  bertkit::EyeMask mask;
  double run() {
    const double step = 1000.0 / 10.3125 / 129.0;
    bertkit::scan::fill_layout_a(raw.data(), step, 1.5, x.data(), y.data(), z.data(), m.data());
    double centre = 0;
    contour.AnalyseValid(75, x.data(), y.data(), z.data(), kPoints, &centre);
    const double codes = centre / 1.5;
    const std::size_t n = bertkit::collect_mask_points(m.data(), 128, step, 1.5, mx.data(), my.data());
    const bertkit::MaskParameters p{{30, 45, 55, 70, 40, 60, 190, 170, 210, -1000, 1000, 180, 200}};
    return codes + static_cast<double>(mask.Test(p, mx.data(), my.data(), n, 1000.0 / 10.3125));
  }
};

void BM_Analysis(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  Analysis a;
  Clock::duration io{}, analysis{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!bare_scan(rig.dev->Hw.descriptor(), a.raw.data())) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    benchmark::DoNotOptimize(a.run());
    auto t2 = Clock::now();
    io += t1 - t0;
    analysis += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["scan_io_ms"] = seconds(io) * 1e3 / n;
  state.counters["analysis_ms"] = seconds(analysis) * 1e3 / n;
  state.counters["fraction_of_scan_io"] = seconds(analysis) / seconds(io);
}
BENCHMARK(BM_Analysis)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_EyeFile(benchmark::State& state) {
  const auto flush = state.range(0) == 0 ? bertkit::results::Flush::EveryLine
                                         : bertkit::results::Flush::AtClose;
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  std::vector<uint8_t> raw(kBlocks * 1024);
  std::vector<double> z(kPoints);
  for (int i = 0; i < kPoints; ++i) z[i] = (i % 97) * 1e-4;
  const double* columns[] = {z.data()};
  const std::string path = "/tmp/bertkit-bench-eye-" + std::to_string(::getpid()) + ".csv";
  Clock::duration io{}, file{};
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (!bare_scan(rig.dev->Hw.descriptor(), raw.data())) state.SkipWithError("bare exchange failed");
    auto t1 = Clock::now();
    if (!bertkit::results::write_file(path, columns, 1, kPoints, flush)) state.SkipWithError("cannot write");
    auto t2 = Clock::now();
    io += t1 - t0;
    file += t2 - t1;
  }
  std::remove(path.c_str());
  const double n = static_cast<double>(state.iterations());
  state.SetLabel(state.range(0) == 0 ? "flush every line" : "flush at close");
  state.counters["scan_io_ms"] = seconds(io) * 1e3 / n;
  state.counters["file_ms"] = seconds(file) * 1e3 / n;
  state.counters["of_scan_io"] = seconds(file) / seconds(io);
}
BENCHMARK(BM_EyeFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
