// The measurement record through the command line, on SQLite and on a real PostgreSQL
// server: every measurement command stores its run, and history, show, plot, export and
// report give back the same numbers and the same pictures; a killed soak keeps every
// committed reading; a store that cannot be used stops the command before it measures.
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include <nlohmann/json.hpp>

#include "bertkit/bertkit.h"
#include "sim/modules/qsfp_model.h"
#include "store/store.h"
#include "support/cli_sim_fixture.h"
#include "support/pg_server.h"

namespace fs = std::filesystem;
using nlohmann::json;
using bktest::Process;
using bktest::Result;

namespace {

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

class CliStoreTest : public bktest::CliSimTest, public ::testing::WithParamInterface<std::string> {
 protected:
  CliStoreTest() : CliSimTest("cli-store") {}
  void SetUp() override {
    CliSimTest::SetUp();
    if (GetParam() == "postgresql") {
      auto* server = bktest::PgServer::shared();
      if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server for this test: " << bktest::PgServer::why();
      url = server->fresh_database("cli_record");
    } else {
      url = (dir / "record.db").string();
    }
  }
  // A command with the store and the simulator.
  Result measure(std::vector<std::string> args) const {
    args.insert(args.end(), {"--store", url});
    return run(args);
  }
  // A reading command (no instrument).
  Result read(std::vector<std::string> args) const {
    args.insert(args.end(), {"--store", url});
    return Process(args).finish();
  }
  json exported(int run) const {
    const Result r = read({"export", std::to_string(run), "--json"});
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out);
  }
  std::string url;
};

TEST_P(CliStoreTest, EveryMeasurementReadsBackWithItsNumbersAndPictures) {
  {
    std::lock_guard<std::mutex> lock(fw().mutex());
    bertsim::QsfpDdSettings dd;
    dd.vendor_name = "ACME OPTICS";
    fw().find<bertsim::QsfpModel>()->plug_qsfpdd(1, dd);
  }
  ASSERT_EQ(APIConnect(0, address_.c_str()), 1);
  ASSERT_EQ(APIInnerEyeLevel(0, 1, 100), 1);  // channel 1 works in PAM4 from here on
  ASSERT_EQ(APITXEnable(0, 1, 1), 1);
  ASSERT_EQ(APIRXEnable(0, 1, 1), 1);
  APIDisconnect(0);
  const std::string mask = (dir / "mask.txt").string();
  std::ofstream(mask) << "30 45 55 70 40 60 190 170 210 -1000 1000 180 200\n";
  const std::string eye_svg = (dir / "eye.svg").string(), tub_svg = (dir / "tub.svg").string();
  const std::string pam_svg = (dir / "pam4.svg").string();

  // Run 1: an eye with a mask.
  Result r = measure({"eye", "0", "--pattern", "3", "--mask", mask, "--svg", eye_svg, "--json", "--dut", "board 7"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json eye = json::parse(r.out);
  // Run 2: a bathtub.
  r = measure({"bathtub", "0", "--svg", tub_svg, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json tub = json::parse(r.out);
  // Run 3: a real-time run streamed as it counts.
  server().run_clock_in_real_time(true);
  r = measure({"ber", "--pattern", "3", "--channel", "0", "--seconds", "1", "--interval", "0.25", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  std::vector<json> readings;
  for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1)
    if (const json l = json::parse(r.out.substr(at, end - at)); l["record"] == "reading") readings.push_back(l);
  server().run_clock_in_real_time(false);
  // Run 4: a PAM4 histogram; run 5: a module.
  r = measure({"pam4", "1", "--svg", pam_svg, "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json pam4 = json::parse(r.out);
  r = measure({"module", "--port", "1", "--json"});
  ASSERT_EQ(r.code, 0) << r.err;
  const json module = json::parse(r.out);

  const json h = json::parse(read({"history", "--json"}).out);
  ASSERT_EQ(h["runs"].size(), 5u) << h.dump();
  const char* commands[] = {"eye", "bathtub", "ber", "pam4", "module"};
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(h["runs"][k]["command"], commands[k]);
    EXPECT_EQ(h["runs"][k]["status"], "completed");
    EXPECT_EQ(h["runs"][k]["instrument"]["address"], address_ + ":6653");
  }
  EXPECT_EQ(h["runs"][0]["dut"], "board 7");

  // The numbers: what the live command printed is what the record holds.
  const json e = exported(1)["eyes"][0];
  EXPECT_EQ(e["opening"], eye["opening"]);
  EXPECT_EQ(e["fast_diamond"], eye["fast_diamond"]);
  EXPECT_EQ(e["mask"]["violations"], eye["mask"]["violations"]);
  EXPECT_EQ(e["mask"]["pass"], eye["mask"]["verdict"] == "pass");
  EXPECT_EQ(e["error_ratio"].size(), 256u * 128u);
  const json t = exported(2)["bathtubs"][0];
  EXPECT_EQ(t["points"], tub["points"]);
  // Both fits are kept: the dual-Dirac one, then the Q-scale one.
  ASSERT_EQ(t["fits"].size(), 2u);
  EXPECT_EQ(t["fits"][0]["rj_rms_ps"], tub["fit"]["rj_rms_ps"]);
  EXPECT_EQ(t["fits"][0]["dj_ps"], tub["fit"]["dj_ps"]);
  EXPECT_EQ(t["target_ber"], tub["fit"]["at_ber"]);
  EXPECT_EQ(t["fits"][0]["at_ber"], tub["fit"]["at_ber"]);
  EXPECT_EQ(t["fits"][0]["tj_ps"], tub["fit"]["tj_ps"]);
  EXPECT_EQ(t["fits"][0]["eye_width_ps"], tub["fit"]["eye_width_ps"]);
  EXPECT_EQ(t["fits"][1]["rj_rms_ps"], tub["qscale_fit"]["rj_rms_ps"]);
  EXPECT_EQ(t["fits"][1]["dj_ps"], tub["qscale_fit"]["dj_ps"]);
  EXPECT_EQ(t["fits"][1]["rho"], tub["qscale_fit"]["rho"]);
  EXPECT_EQ(t["fits"][1]["reference"]["tj_ps"], tub["qscale_fit"]["reference"]["tj_ps"]);
  const json b = exported(3);
  ASSERT_EQ(b["ber_samples"].size(), readings.size());
  uint64_t sum = 0;
  double bits = 0;
  for (std::size_t k = 0; k < readings.size(); ++k) {
    const json& live = readings[k]["channels"][0];
    const json& kept = b["ber_samples"][k];
    EXPECT_EQ(kept["errors"], live["errors"]);
    EXPECT_EQ(kept["bits"], live["bits"]);
    EXPECT_EQ(kept["locked"], live["locked"]);
    sum += kept["interval_errors"].get<uint64_t>();
    bits += kept["interval_bits"].get<double>();
  }
  EXPECT_EQ(sum, readings.back()["channels"][0]["errors"].get<uint64_t>());  // the intervals add up
  EXPECT_DOUBLE_EQ(bits, readings.back()["channels"][0]["bits"].get<double>());
  EXPECT_EQ(exported(4)["pam4"][0]["snr_db"], pam4["snr_db"]);
  EXPECT_EQ(exported(4)["pam4"][0]["peaks"], pam4["peaks"]);
  const json m = exported(5)["modules"][0];
  EXPECT_EQ(m["vendor"], "ACME OPTICS");
  EXPECT_EQ(m["decoded"]["part_number"], module["part_number"]);
  EXPECT_EQ(m["decoded"]["lanes"], module["lanes"]);

  // The pictures: drawn again, byte for byte what the live commands drew.
  struct Picture {
    int run;
    std::string live;
  } pictures[] = {{1, eye_svg}, {2, tub_svg}, {4, pam_svg}};
  for (const auto& p : pictures) {
    const std::string again = (dir / ("again-" + std::to_string(p.run) + ".svg")).string();
    const Result plotted = read({"plot", std::to_string(p.run), "-o", again});
    ASSERT_EQ(plotted.code, 0) << plotted.err;
    EXPECT_TRUE(slurp(again) == slurp(p.live)) << "run " << p.run << ": the plot differs from the live one";
  }
  const std::string trend = (dir / "trend.svg").string();
  ASSERT_EQ(read({"plot", "3", "-o", trend}).code, 0);
  EXPECT_NE(slurp(trend).find("channel 0"), std::string::npos);
  const Result none = read({"plot", "5", "-o", trend});
  EXPECT_EQ(none.code, 1);
  EXPECT_NE(none.err.find("holds nothing to plot"), std::string::npos) << none.err;

  // The report: one file, every plot inline, nothing fetched from anywhere.
  const std::string report = (dir / "report.html").string();
  const Result made = read({"report", "1", "2", "3", "4", "5", "-o", report});
  ASSERT_EQ(made.code, 0) << made.err;
  const std::string html = slurp(report);
  std::size_t svgs = 0;
  for (std::size_t at = html.find("<svg"); at != std::string::npos; at = html.find("<svg", at + 1)) ++svgs;
  EXPECT_EQ(svgs, 4u);  // eye, bathtub, BER trend, PAM4
  for (const char* outside : {"<script", "src=", "href=", "https:", "<link", "@import"})
    EXPECT_EQ(html.find(outside), std::string::npos) << outside;
  EXPECT_NE(html.find("ACME OPTICS"), std::string::npos);
  EXPECT_NE(html.find("mask: 0 violations"), std::string::npos);
  EXPECT_NE(html.find("dual-dirac: RJ"), std::string::npos);
  if (std::system("command -v rsvg-convert >/dev/null 2>&1") == 0) {
    const std::string pdf = (dir / "report.pdf").string();
    ASSERT_EQ(read({"report", "1", "2", "-o", pdf}).code, 0);
    EXPECT_EQ(slurp(pdf).substr(0, 5), "%PDF-");
  }
  const Result shown = read({"show", "last"});
  EXPECT_EQ(shown.code, 0);
  EXPECT_NE(shown.out.find("run 5: module on " + address_ + ":6653"), std::string::npos) << shown.out;
}

// kill -9 in the middle of a soak: every reading committed before is there, and the
// database is whole.
TEST_P(CliStoreTest, KilledSoakKeepsEveryCommittedReading) {
  server().run_clock_in_real_time(true);
  Process soak({"ber", "--pattern", "3", "--channel", "0", "--seconds", "60", "--interval", "0.2",
                "--store", url, "--host", address_});
  std::unique_ptr<bkcli::store::Store> reader;
  int64_t seen = 0, last_id = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (seen < 5 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    try {
      if (!reader) reader = bkcli::store::Store::open(url);
      const auto rows = reader->db().query("SELECT COUNT(*), MAX(id) FROM ber_samples");
      seen = bkcli::store::as_int(rows[0][0]);
      last_id = bkcli::store::as_int(rows[0][1]);
    } catch (const bkcli::store::StoreError&) {
      // Not created yet.
    }
  }
  ASSERT_GE(seen, 5) << soak.so_far().err;
  soak.signal(SIGKILL);
  const Result killed = soak.finish();
  EXPECT_EQ(killed.code, 128 + SIGKILL);  // killed, as the shell reports it
  reader.reset();

  auto store = bkcli::store::Store::open(url);
  if (GetParam() == "sqlite") {
    const auto check = store->db().query("PRAGMA integrity_check");
    ASSERT_EQ(check.size(), 1u);
    EXPECT_EQ(bkcli::store::as_text(check[0][0]), "ok");
  }
  const auto kept = store->db().query("SELECT COUNT(*) FROM ber_samples WHERE id <= ?", {last_id});
  EXPECT_EQ(bkcli::store::as_int(kept[0][0]), seen);  // every row seen before the kill
  const auto runs = store->history({});
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].session.status, "running");  // nothing could say otherwise
  EXPECT_GE(runs[0].ber_samples, seen);
  const auto samples = store->load(runs[0].session.id).ber;
  for (std::size_t k = 1; k < samples.size(); ++k) EXPECT_GT(samples[k].elapsed_s, samples[k - 1].elapsed_s);
}

INSTANTIATE_TEST_SUITE_P(Backends, CliStoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

class CliStoreRefused : public bktest::CliSimTest {
 protected:
  CliStoreRefused() : CliSimTest("cli-store-refused") {}
};

// A store that cannot be used ends the command with exit code 8 before the instrument is
// even reached.
TEST_F(CliStoreRefused, BeforeAnythingIsMeasured) {
  std::vector<std::pair<std::string, std::string>> stores = {
      {"/nonexistent-dir-of-bertkit/x.db", "cannot open the store /nonexistent-dir-of-bertkit/x.db"},
      {"postgresql://station:s3cret@127.0.0.1:1/floor", "carries a password"},
  };
  if (auto* server = bktest::PgServer::shared())
    stores.push_back({server->unreachable(), "cannot reach the PostgreSQL store"});
  for (const auto& [url, says] : stores) {
    for (bool from_environment : {false, true}) {
      clear_log();
      std::vector<std::string> args{"ber", "--pattern", "3", "--seconds", "5", "--host", address_};
      bktest::Launch launch{BERTKIT_CLI, args, {"BERTKIT_HOST", "BERTKIT_STORE=" + url}, {}};
      if (!from_environment) {
        launch.args.insert(launch.args.end(), {"--store", url});
        launch.env = {"BERTKIT_HOST", "BERTKIT_STORE"};
      }
      const Result r = Process(launch).finish();
      EXPECT_EQ(r.code, 8) << url << ": " << r.err;
      EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
      EXPECT_EQ(r.err.find("s3cret"), std::string::npos) << r.err;
      EXPECT_TRUE(frames().empty()) << url << ": the instrument was reached";
    }
  }
  // Reading commands say so too, and never create a file.
  const Result r = Process({"history", "--store", (dir / "none.db").string()}).finish();
  EXPECT_EQ(r.code, 8);
  EXPECT_FALSE(fs::exists(dir / "none.db"));
}

}  // namespace

namespace {

std::vector<double> hex_list(const json& a) {
  std::vector<double> out;
  for (const auto& v : a) out.push_back(std::strtod(v.get<std::string>().c_str(), nullptr));
  return out;
}
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(double)) != 0) return false;
  return true;
}

// Python reads the same numbers, bit for bit, from either database.
TEST_P(CliStoreTest, PythonReadsTheSameNumbers) {
  const Result demo = Process({"demo", "--seconds", "1", "--store", url}).finish();
  ASSERT_EQ(demo.code, 0) << demo.err;
  const std::string script =
      "import json, sys\n"
      "try:\n"
      "    import bertkit.store as s\n"
      "    record = s.open(sys.argv[1])\n"
      "except ImportError as e:\n"
      "    print(json.dumps({'skip': str(e)})); sys.exit(0)\n"
      "run = record.run('last')\n"
      "e, b = run.eyes[0], run.bathtubs[0]\n"
      "h = lambda a: [float(v).hex() for v in a]\n"
      "print(json.dumps({'command': run.command, 'address': run.instrument['address'],\n"
      "  'shape': list(e.error_ratio.shape), 'z': h(e.error_ratio.ravel()), 'x': h(e.x_ps.ravel()),\n"
      "  'tub_x': h(b.x), 'tub_ber': h(b.ber), 'rj': float(b.fit('dual-dirac').rj).hex(),\n"
      "  'errors': [int(v) for v in run.ber['errors']], 'bits': h(run.ber['bits']),\n"
      "  'times': run.ber_times}))\n";
  const std::string path = (dir / "read.py").string();
  std::ofstream(path) << script;
  const Result py = Process(bktest::Launch{BERTKIT_PYTHON3, {path, url}, {std::string("PYTHONPATH=") + BERTKIT_PYTHON_DIR}, {}}).finish();
  ASSERT_EQ(py.code, 0) << py.err;
  const json j = json::parse(py.out);
  if (j.contains("skip")) GTEST_SKIP() << "Python cannot read this store here: " << j["skip"];
  const auto run = bkcli::store::Store::open(url)->load(1);
  EXPECT_EQ(j["command"], "demo");
  EXPECT_EQ(j["address"], run.session.instrument->address);
  EXPECT_EQ(j["shape"], json::array({256, 128}));
  EXPECT_TRUE(same_bits(hex_list(j["z"]), run.eyes[0].error_ratio));
  EXPECT_TRUE(same_bits(hex_list(j["x"]), run.eyes[0].x_ps));
  std::vector<double> x, ber;
  for (const auto& p : run.bathtubs[0].points) x.push_back(p.x), ber.push_back(p.y);
  EXPECT_TRUE(same_bits(hex_list(j["tub_x"]), x));
  EXPECT_TRUE(same_bits(hex_list(j["tub_ber"]), ber));
  EXPECT_EQ(std::strtod(j["rj"].get<std::string>().c_str(), nullptr), run.bathtubs[0].fits[0].rj);
  ASSERT_EQ(j["errors"].size(), run.ber.size());
  std::vector<double> bits;
  for (std::size_t k = 0; k < run.ber.size(); ++k) {
    EXPECT_EQ(j["errors"][k].get<uint64_t>(), run.ber[k].errors);
    EXPECT_EQ(j["times"][k], run.ber[k].taken_at);
    bits.push_back(run.ber[k].bits);
  }
  EXPECT_TRUE(same_bits(hex_list(j["bits"]), bits));
}

}  // namespace
