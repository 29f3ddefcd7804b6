// The measurement record on both databases: every record type written and read back
// exactly, the migrations, and the stores that must be refused.
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <limits>

#include <gtest/gtest.h>

#include "store/store.h"
#include "support/pg_server.h"

namespace fs = std::filesystem;
using namespace bkcli::store;

namespace {

const double kNan = std::numeric_limits<double>::quiet_NaN();

// Bit for bit, so that not-a-number and -0.0 are checked too.
bool same(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }
bool same(const std::vector<Point>& a, const std::vector<Point>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same(a[i].x, b[i].x) || !same(a[i].y, b[i].y)) return false;
  return true;
}

class StoreTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string("t_") + info->test_suite_name() + "_" + info->name();
    for (char& c : name)
      c = std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::tolower(static_cast<unsigned char>(c))) : '_';
    if (GetParam() == "postgresql") {
      auto* server = bktest::PgServer::shared();
      if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server for this test: " << bktest::PgServer::why();
      url = server->fresh_database(std::string(name.begin(), name.begin() + std::min<std::size_t>(name.size(), 60)));
    } else {
      dir = fs::temp_directory_path() / ("bertkit-store-" + std::to_string(::getpid()) + "-" + name);
      fs::create_directories(dir);
      url = (dir / "record.db").string();
    }
  }
  void TearDown() override {
    if (!dir.empty()) fs::remove_all(dir);
  }
  std::string url;
  fs::path dir;
};

Session a_session(const std::string& address, uint64_t serial) {
  Session s;
  s.command = "demo";
  s.arguments = R"(["demo","--seconds","2"])";
  s.host = "bench-7";
  s.station = "station A";
  s.dut = "DUT 'quoted' 42";
  s.bertkit_version = "1.2.3";
  s.library_revision = 7301;
  Instrument i;
  i.address = address;
  i.board_type = 5306;
  i.board_name = "four-channel";
  i.channels = 4;
  i.board_serial = 0xDEADBEEF;
  i.serial_number = serial;
  i.serial_valid = true;
  i.firmware_revision = 3.7;
  i.revisions = R"({"evb":2})";
  s.instrument = i;
  s.settings = {{-1, "clock_output", 9, "", "board"},
                {0, "line_rate_gbps", 10.3125, "", "board"},
                {0, "pattern", kNan, "PRBS31", "command"}};
  return s;
}

TEST_P(StoreTest, EveryRecordTypeReadsBackExactly) {
  auto store = Store::open(url);
  ASSERT_EQ(store->version(), kSchemaVersion);
  const Session s = a_session("127.0.0.9:6653", 0xFEDCBA9876543210ull);
  const int64_t id = store->begin_session(s);

  ModuleRecord m{1, "qsfpdd", 0x18, "ACME", "QDD-400", "SN123", R"({"identifier":24,"lanes":[1,2]})"};
  store->add_module(id, m);

  // Two readings of two channels; channel 1 loses its lock in the second one.
  std::vector<BerSample> r1 = {{0, "2026-12-26T00:00:00.200Z", 0.2, true, 3, 2.0625e9, 3, 2.0625e9, 3 / 2.0625e9, {}},
                               {1, "2026-12-26T00:00:00.200Z", 0.2, true, 0, 2.0625e9, 0, 2.0625e9, 0.0, {}}};
  std::vector<BerSample> r2 = {
      {0, "2026-12-26T00:00:00.400Z", 0.4, true, (1ull << 62) + 1, 4.125e9, (1ull << 62) - 2, 2.0625e9, 1e-3, {}},
      {1, "2026-12-26T00:00:00.400Z", 0.4, false, 0, 4.125e9, 0, 2.0625e9, kNan, {}}};
  store->add_ber_reading(id, r1);
  store->add_ber_reading(id, r2, {{1, "2026-12-26T00:00:00.400Z", 0.4, "lost"}});
  BerSample gated{2, "2026-12-26T00:00:01.000Z", 0, true, 7, 2.5e10, 7, 2.5e10, 7 / 2.5e10, 1000000};
  store->add_ber_reading(id, {gated});

  EyeRecord e;
  e.channel = 2;
  e.columns = 4;
  e.rows = 3;
  e.threshold = 1e-5;
  e.opening_valid = true;
  e.left_ps = 10.25, e.right_ps = 80.5, e.bottom_mv = -40.125, e.top_mv = 41;
  e.diamond_valid = false;
  e.sampling_offset = 132.4;
  for (int k = 0; k < 12; ++k) {
    e.x_ps.push_back(k == 0 ? kNan : 0.75 * (k % 4));
    e.y_mv.push_back(3.0 * (k / 4));
    e.error_ratio.push_back(k % 5 == 0 ? 0.0 : std::pow(10.0, -k));
  }
  e.mask = MaskVerdict{{1, 2, 3, 4, 5, 6, 7, 8, 9, -1000, 1000, 0.1, 0.2}, 17, 40, false};
  e.floor = 3.2e-7;
  e.centre_x_ps = 48.5, e.centre_y_mv = -2.25;
  const int64_t eye_id = store->add_eye(id, e);

  BathtubRecord b;
  b.channel = 0;
  b.kind = "vertical";
  b.column = 64;
  b.target_ber = 1e-9;
  b.unit = "mV";
  b.points = {{-20, 0.5}, {-10, 1e-7}, {0, 0}, {10, 2e-8}, {20, 0.49}};
  BathtubFit dd{"dual-dirac", 1.5, 4.25, kNan, 25.3, 22.1, kNan, "", "", {{-15, 1e-3}, {-8, 1e-12}}, {{8, 1e-12}}};
  b.fits.push_back(dd);
  const int64_t tub = store->add_bathtub(id, b);
  BathtubFit q{"q-scale", 1.45, 4.5, 0.48, 25.0, 21.9, 12.5, R"({"rj":[1.4,1.5]})", "DJ is not dual-Dirac", {}, {}};
  store->add_bathtub_fit(tub, q);
  b.fits.push_back(q);

  Pam4Record p{3, 23.6, {-5, -4.9375, 4.9375}, {0, 12, 3e9}, {-3.5, 0.25}};
  store->add_pam4(id, p);
  JtolRecord j{1, 1e-12, 0.95, "cei-28g", false,
               {{4e5, 1.0, 0.8, true}, {1e6, kNan, 0.4, false}, {2e7, 0.12, 0.05, true}}};
  store->add_jtol(id, j);
  Verdict v{0, "ber", 1e-12, 0, 1.2e-12, 0.95, 2.5e12, 0, "", false, "not enough bits"};
  store->add_verdict(id, v);
  store->end_session(id, "completed", 5);

  // A second process reads it: nothing is cached in the writer's connection.
  auto reader = Store::open(url);
  const bkcli::store::Run run = reader->load(id);
  EXPECT_EQ(run.session.command, "demo");
  EXPECT_EQ(run.session.arguments, s.arguments);
  EXPECT_EQ(run.session.dut, s.dut);
  EXPECT_EQ(run.session.station, s.station);
  EXPECT_EQ(run.session.status, "completed");
  EXPECT_EQ(run.session.exit_code, 5);
  EXPECT_FALSE(run.session.started_at.empty());
  EXPECT_GE(run.session.stopped_at, run.session.started_at);
  ASSERT_TRUE(run.session.instrument);
  EXPECT_EQ(run.session.instrument->serial_number, 0xFEDCBA9876543210ull);
  EXPECT_EQ(run.session.instrument->board_serial, 0xDEADBEEFu);
  EXPECT_EQ(run.session.instrument->firmware_revision, 3.7);
  EXPECT_EQ(run.session.instrument->revisions, s.instrument->revisions);
  ASSERT_EQ(run.session.settings.size(), 3u);
  EXPECT_EQ(run.session.settings[0].name, "clock_output");  // the board's first
  EXPECT_EQ(run.session.settings[0].channel, -1);
  EXPECT_EQ(run.session.settings[1].name, "line_rate_gbps");
  EXPECT_EQ(run.session.settings[1].value, 10.3125);
  EXPECT_EQ(run.session.settings[2].text, "PRBS31");
  EXPECT_TRUE(std::isnan(run.session.settings[2].value));

  ASSERT_EQ(run.modules.size(), 1u);
  EXPECT_EQ(run.modules[0].decoded, m.decoded);
  EXPECT_EQ(run.modules[0].identifier, 0x18);

  ASSERT_EQ(run.ber.size(), 5u);
  const std::vector<BerSample> all = {r1[0], r1[1], r2[0], r2[1], gated};
  for (std::size_t k = 0; k < all.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(run.ber[k].channel, all[k].channel);
    EXPECT_EQ(run.ber[k].taken_at, all[k].taken_at);
    EXPECT_EQ(run.ber[k].elapsed_s, all[k].elapsed_s);
    EXPECT_EQ(run.ber[k].locked, all[k].locked);
    EXPECT_EQ(run.ber[k].errors, all[k].errors);
    EXPECT_EQ(run.ber[k].interval_errors, all[k].interval_errors);
    EXPECT_EQ(run.ber[k].bits, all[k].bits);
    EXPECT_EQ(run.ber[k].interval_bits, all[k].interval_bits);
    EXPECT_TRUE(same(run.ber[k].ber, all[k].ber)) << run.ber[k].ber;
    EXPECT_EQ(run.ber[k].gate, all[k].gate);
  }
  ASSERT_EQ(run.lock_events.size(), 1u);
  EXPECT_EQ(run.lock_events[0].event, "lost");
  EXPECT_EQ(run.lock_events[0].channel, 1);

  ASSERT_EQ(run.eyes.size(), 1u);
  const EyeRecord& eye = run.eyes[0];
  EXPECT_EQ(eye.id, eye_id);
  EXPECT_EQ(eye.columns, 4);
  EXPECT_EQ(eye.rows, 3);
  EXPECT_TRUE(same(eye.x_ps, e.x_ps));
  EXPECT_TRUE(same(eye.y_mv, e.y_mv));
  EXPECT_TRUE(same(eye.error_ratio, e.error_ratio));
  EXPECT_TRUE(eye.opening_valid);
  EXPECT_EQ(eye.bottom_mv, -40.125);
  EXPECT_FALSE(eye.diamond_valid);
  EXPECT_EQ(eye.sampling_offset, 132.4);
  ASSERT_TRUE(eye.mask);
  EXPECT_TRUE(same(eye.mask->mask, e.mask->mask));
  EXPECT_EQ(eye.mask->violations, 17);
  EXPECT_EQ(eye.mask->pass, false);
  EXPECT_EQ(eye.mask->points_inside, 40);
  EXPECT_EQ(eye.floor, 3.2e-7);
  EXPECT_EQ(eye.centre_x_ps, 48.5);
  EXPECT_EQ(eye.centre_y_mv, -2.25);
  EXPECT_EQ(eye.opening_note, "");

  ASSERT_EQ(run.bathtubs.size(), 1u);
  const BathtubRecord& tubr = run.bathtubs[0];
  EXPECT_EQ(tubr.kind, "vertical");
  EXPECT_EQ(tubr.column, 64);
  EXPECT_FALSE(tubr.gate);
  EXPECT_EQ(tubr.unit, "mV");
  EXPECT_TRUE(same(tubr.points, b.points));
  ASSERT_EQ(tubr.fits.size(), 2u);
  for (std::size_t k = 0; k < 2; ++k) {
    const BathtubFit &got = tubr.fits[k], &want = b.fits[k];
    SCOPED_TRACE(want.method);
    EXPECT_EQ(got.method, want.method);
    EXPECT_TRUE(same(got.rj, want.rj) && same(got.dj, want.dj) && same(got.rho, want.rho));
    EXPECT_TRUE(same(got.tj_1e12, want.tj_1e12) && same(got.tj_at_target, want.tj_at_target));
    EXPECT_TRUE(same(got.opening_at_target, want.opening_at_target));
    EXPECT_EQ(got.confidence, want.confidence);
    EXPECT_EQ(got.note, want.note);
    EXPECT_TRUE(same(got.model_left, want.model_left));
    EXPECT_TRUE(same(got.model_right, want.model_right));
  }

  ASSERT_EQ(run.pam4.size(), 1u);
  EXPECT_TRUE(same(run.pam4[0].levels, p.levels));
  EXPECT_TRUE(same(run.pam4[0].counts, p.counts));
  EXPECT_TRUE(same(run.pam4[0].peaks, p.peaks));
  EXPECT_EQ(run.pam4[0].snr_db, 23.6);

  ASSERT_EQ(run.jtol.size(), 1u);
  EXPECT_EQ(run.jtol[0].mask_name, "cei-28g");
  EXPECT_EQ(run.jtol[0].pass, false);
  ASSERT_EQ(run.jtol[0].points.size(), 3u);
  EXPECT_TRUE(std::isnan(run.jtol[0].points[1].amplitude_ui));
  EXPECT_EQ(run.jtol[0].points[2].frequency_hz, 2e7);
  EXPECT_EQ(run.jtol[0].points[2].amplitude_ui, 0.12);

  ASSERT_EQ(run.verdicts.size(), 1u);
  EXPECT_EQ(run.verdicts[0].quantity, "ber");
  EXPECT_EQ(run.verdicts[0].bound, 1.2e-12);
  EXPECT_FALSE(run.verdicts[0].pass);

  const auto h = reader->history({});
  ASSERT_EQ(h.size(), 1u);
  EXPECT_EQ(h[0].ber_samples, 5);
  EXPECT_EQ(h[0].eyes, 1);
  EXPECT_EQ(h[0].bathtubs, 1);
  EXPECT_EQ(h[0].pam4, 1);
  EXPECT_EQ(h[0].modules, 1);
  EXPECT_EQ(h[0].jtol, 1);
  EXPECT_EQ(h[0].failed_verdicts, 1);
  EXPECT_THROW(reader->load(id + 100), StoreError);
}

TEST_P(StoreTest, HistoryFilters) {
  auto store = Store::open(url);
  Session a = a_session("127.0.0.9:6653", 77), b = a_session("127.0.0.10:6653", 88);
  a.started_at = "2026-12-24T10:00:00.000Z";
  b.started_at = "2026-12-25T10:00:00.000Z";
  b.command = "eye";
  const int64_t ia = store->begin_session(a), ib = store->begin_session(b);
  const int64_t ic = store->begin_session(a);  // the same instrument: one instruments row
  EXPECT_EQ(store->db().query("SELECT COUNT(*) FROM instruments")[0][0], Value(int64_t{2}));
  struct Case {
    HistoryFilter f;
    std::vector<int64_t> ids;
  } cases[] = {
      {{}, {ia, ib, ic}},
      {{"2026-12-25", "", "", 0}, {ib}},
      {{"", "127.0.0.10", "", 0}, {ib}},
      {{"", "127.0.0.9:6653", "", 0}, {ia, ic}},
      {{"", "0x0000000000000058", "", 0}, {ib}},
      {{"", "", "eye", 0}, {ib}},
      {{"", "", "", 2}, {ib, ic}},
  };
  for (const auto& c : cases) {
    std::vector<int64_t> got;
    for (const auto& r : store->history(c.f)) got.push_back(r.session.id);
    EXPECT_EQ(got, c.ids) << c.f.since << " " << c.f.instrument << " " << c.f.command << " " << c.f.limit;
  }
}

TEST_P(StoreTest, OlderStoreIsMigratedAndKeepsItsRecords) {
  int64_t id = 0;
  {
    auto old = Store::open_at_version(url, 1);
    EXPECT_EQ(old->version(), 1);
    id = old->begin_session(a_session("127.0.0.9:6653", 1));
    BathtubRecord b;
    b.points = {{0, 0.5}, {1, 1e-9}};
    old->add_bathtub(id, b);
    // What version 2 brings is not there yet.
    EXPECT_THROW(old->add_jtol(id, JtolRecord{}), StoreError);
  }
  auto store = Store::open(url);
  EXPECT_EQ(store->version(), kSchemaVersion);
  store->add_jtol(id, JtolRecord{0, 1e-12, 0.95, "corner", true, {{1e6, 0.5, 0.1, true}}});
  const bkcli::store::Run run = store->load(id);
  ASSERT_EQ(run.bathtubs.size(), 1u);
  EXPECT_EQ(run.bathtubs[0].points.size(), 2u);
  EXPECT_EQ(run.jtol.size(), 1u);
  // Opening again applies nothing twice.
  EXPECT_EQ(Store::open(url)->db().query("SELECT COUNT(*) FROM schema_version")[0][0],
            Value(int64_t{kSchemaVersion}));
}

TEST_P(StoreTest, NewerSchemaIsRefused) {
  Store::open(url)->db().query("INSERT INTO schema_version (version, applied_at) VALUES (99, 'later')");
  try {
    Store::open(url);
    FAIL() << "a store of a newer schema was opened";
  } catch (const StoreError& e) {
    EXPECT_NE(std::string(e.what()).find("schema version 99, newer than this bertkit's"), std::string::npos)
        << e.what();
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values("sqlite", "postgresql"),
                         [](const auto& info) { return info.param; });

// Stores that cannot be used fail at once with the reason, never with a secret in it.
TEST(StoreOpen, UnusableStoresFailWithTheReason) {
  std::string unreachable;
  if (auto* server = bktest::PgServer::shared()) unreachable = server->unreachable();
  struct Case {
    std::string url;
    const char* says;
  } cases[] = {
      {"/nonexistent-dir-of-bertkit/x.db", "cannot open the store /nonexistent-dir-of-bertkit/x.db"},
      {"postgresql://station:s3cret@127.0.0.1:1/floor", "carries a password"},
      {"postgresql://127.0.0.1:1/floor?password=s3cret", "carries a password"},
      {"postgresql://[::1", "not a PostgreSQL connection URI"},
      {unreachable, "cannot reach the PostgreSQL store"},
  };
  for (const auto& c : cases) {
    if (c.url.empty()) continue;  // no server: its socket directory is not there either
    const auto start = std::chrono::steady_clock::now();
    try {
      Store::open(c.url);
      ADD_FAILURE() << c.url << " opened";
    } catch (const StoreError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find(c.says), std::string::npos) << what;
      EXPECT_EQ(what.find("s3cret"), std::string::npos) << what;
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << c.url;
  }
}

}  // namespace
