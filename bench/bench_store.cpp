// What keeping a run in the measurement record (SQLite, WAL, every commit synced) costs
// beside the measurement it keeps.
//
// The commands hand their writes to a writer thread (store/writer.h), as here: `store_ms` is
// what the measuring thread spends (building the record and queuing it), `commit_ms` the
// writer's own time per record, which only has to keep up.
// EyeStore: on one loopback connection to the simulator, a 256 x 128 eye scan (APIGetEye,
// pauses off) and the store's write of that eye (its three arrays and figures, one
// transaction), side by side in one run; `ratio` = store time / scan time, `behind_ms` =
// what the writer still had to commit when the last scan ended, `bytes_per_eye` = database
// growth per stored eye.
// SoakReading: one reading of the real-time counters of 4 channels with their lock state
// (what a soak does each interval) and the store's write of that reading, side by side;
// `ratio` = store time / reading time, `of_interval` = store time / the soak's 0.2 s interval
// (the acquisition time of one reading).
// SoakHour: a one-hour soak at 0.2 s intervals committed reading by reading on the writer
// (18 000 readings of one channel, one synced transaction each); `of_hour` = commit time /
// 3600 s, `mb_per_hour` = database size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "device/device.h"
#include "sim/firmware/instrument.h"
#include "sim/wire/server.h"
#include "store/store.h"
#include "store/writer.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace bkcli::store;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// A simulated 5163 with channels 0-3 up, a device connected to it, and an empty store.
struct Rig {
  std::unique_ptr<bertsim::Server> server;
  bertkit::DODodi_VAZ* dev = nullptr;
  std::string address;
  fs::path dir;
  std::unique_ptr<Store> store;
  int64_t session = 0;
  bool ready = false;
  Rig() {
    setenv("BERTKIT_NO_PAUSE", "1", 1);
    static bertkit::DODodi_VAZ device;
    dev = &device;
    server = std::make_unique<bertsim::Server>(bertsim::make_instrument());
    server->keep_log(false);
    for (int last = 1; last < 60 && !ready; ++last) {
      address = "127.66.56." + std::to_string(last);
      ready = server->start(address, bertsim::kDefaultPort);
    }
    if (!ready || dev->Connect(address) != 1) {
      ready = false;
      return;
    }
    for (int ch = 0; ch < 4; ++ch) {
      dev->SetPRBSPattern(ch, 3, 0, 0, 0);
      dev->TXEnable(ch, 1);
      dev->RXEnable(ch, 1);
    }
    // The bench's file system, not a memory one: /var/tmp survives reboots on Debian.
    dir = fs::path("/var/tmp") / ("bertkit-bench-store-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    store = Store::open((dir / "record.db").string());
    Session s;
    s.command = "bench";
    s.arguments = "[]";
    session = store->begin_session(s);
  }
  std::uintmax_t size() const {
    std::uintmax_t total = 0;
    for (const char* f : {"record.db", "record.db-wal"}) {
      std::error_code ec;
      const auto n = fs::file_size(dir / f, ec);
      if (!ec) total += n;
    }
    return total;
  }
  ~Rig() {
    store.reset();
    if (!dir.empty()) fs::remove_all(dir);
    if (ready) dev->Disconnect();
    server->stop();
  }
};

void BM_EyeStore(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  std::vector<double> x(256 * 128), y(256 * 128), z(256 * 128);
  Clock::duration scan{}, stored{};
  std::int64_t eyes = 0;
  const auto before = rig.size();
  Writer writer(*rig.store);
  const auto w0 = Clock::now();
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (rig.dev->GetEye(0, x.data(), y.data(), z.data()) != 1) return state.SkipWithError("the eye scan failed");
    auto t1 = Clock::now();
    EyeRecord e;
    e.x_ps = x, e.y_mv = y, e.error_ratio = z;
    e.opening_valid = rig.dev->GetEyeMeasurements(0, 1e-3, &e.left_ps, &e.right_ps, &e.bottom_mv, &e.top_mv) == 1;
    auto t2 = Clock::now();
    writer.post("an eye", [id = rig.session, e = std::move(e)](Store& s) { s.add_eye(id, e); });
    auto t3 = Clock::now();
    scan += t1 - t0;
    stored += t3 - t2;
    ++eyes;
  }
  const auto f0 = Clock::now();
  writer.flush();
  const double behind = seconds(Clock::now() - f0);
  rig.store->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
  state.counters["scan_ms"] = seconds(scan) * 1e3 / static_cast<double>(eyes);
  state.counters["store_ms"] = seconds(stored) * 1e3 / static_cast<double>(eyes);
  state.counters["ratio"] = seconds(stored) / seconds(scan);
  // The writer thread's own time per eye (its commits), and what was still queued at the end.
  state.counters["commit_ms"] = (seconds(Clock::now() - w0) - seconds(scan)) * 1e3 / static_cast<double>(eyes);
  state.counters["behind_ms"] = behind * 1e3;
  state.counters["bytes_per_eye"] = static_cast<double>(rig.size() - before) / static_cast<double>(eyes);
}
BENCHMARK(BM_EyeStore)->Unit(benchmark::kMillisecond)->Iterations(40);

std::vector<BerSample> reading_of(const uint64_t errors[], const int ms[], const bool locked[], int channels, double t) {
  std::vector<BerSample> out;
  const std::string now = now_utc();
  for (int ch = 0; ch < channels; ++ch) {
    const double bits = 10.3125e9 * ms[ch] / 1000.0;
    out.push_back({ch, now, t, locked[ch], errors[ch], bits, 0, bits / 5, errors[ch] / bits, {}});
  }
  return out;
}

void BM_SoakReading(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  if (rig.dev->RealTimeBEREnable(1) != 1) return state.SkipWithError("the counters did not start");
  uint64_t errors[32] = {};
  int ms[32] = {};
  bool locked[4] = {};
  Clock::duration reading{}, stored{};
  std::int64_t n = 0;
  Writer writer(*rig.store);
  for (auto _ : state) {
    auto t0 = Clock::now();
    if (rig.dev->ReadRealTimeBER(errors, ms) != 1) return state.SkipWithError("the reading failed");
    for (int ch = 0; ch < 4; ++ch) locked[ch] = rig.dev->PRBSVerfication(ch) != 0;
    auto t1 = Clock::now();
    writer.post("a reading", [id = rig.session, r = reading_of(errors, ms, locked, 4, 0.2 * static_cast<double>(n))](
                                 Store& s) { s.add_ber_reading(id, r); });
    auto t2 = Clock::now();
    reading += t1 - t0;
    stored += t2 - t1;
    ++n;
  }
  rig.dev->RealTimeBEREnable(0);
  writer.flush();
  state.counters["reading_ms"] = seconds(reading) * 1e3 / static_cast<double>(n);
  state.counters["store_ms"] = seconds(stored) * 1e3 / static_cast<double>(n);
  state.counters["ratio"] = seconds(stored) / seconds(reading);
  state.counters["of_interval"] = seconds(stored) / static_cast<double>(n) / 0.2;
}
BENCHMARK(BM_SoakReading)->Unit(benchmark::kMillisecond)->Iterations(500);

void BM_SoakHour(benchmark::State& state) {
  Rig rig;
  if (!rig.ready) return state.SkipWithError("no loopback address to serve on");
  constexpr int kReadings = 18000;  // one hour at 0.2 s
  uint64_t errors[1] = {0};
  int ms[1] = {0};
  bool locked[1] = {true};
  double total = 0;
  std::uintmax_t bytes = 0;
  for (auto _ : state) {
    const auto before = rig.size();
    auto t0 = Clock::now();
    for (int k = 1; k <= kReadings; ++k) {
      errors[0] += static_cast<uint64_t>(k % 7 == 0);
      ms[0] = 200 * k;
      rig.store->add_ber_reading(rig.session, reading_of(errors, ms, locked, 1, 0.2 * k));
    }
    total += seconds(Clock::now() - t0);
    rig.store->db().exec("PRAGMA wal_checkpoint(TRUNCATE)");
    bytes = rig.size() - before;
  }
  const double hours = static_cast<double>(state.iterations());
  state.counters["store_s_per_hour"] = total / hours;
  state.counters["of_hour"] = total / hours / 3600.0;
  state.counters["mb_per_hour"] = static_cast<double>(bytes) / 1e6;
}
BENCHMARK(BM_SoakHour)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
