/*
 * Turns stored measurement runs into the JSON and CSV the panel serves. runs lists sessions with
 * counts of what each holds, while run and run_csv load one run by id and lay out its BER samples
 * and bathtubs, with the eyes in the JSON alone. These three hold the one mutex for their whole
 * length, so requests take turns on the single store connection. An id the store rejects gives
 * null or an empty string rather than an exception.
 */
#include "serve/history.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "errors.h"
#include "store/store.h"

namespace bkserve {
namespace {

using bkcli::json_number;

// Details a run may lack (stop time, exit code, instrument) come out as null, so a reader finds
// the same keys in each session object.
Json session_json(const bkcli::store::Session& s) {
  Json j{{"id", s.id},
         {"command", s.command},
         {"started_at", s.started_at},
         {"stopped_at", s.stopped_at.empty() ? Json(nullptr) : Json(s.stopped_at)},
         {"status", s.status},
         {"exit_code", s.exit_code ? Json(*s.exit_code) : Json(nullptr)},
         {"station", s.station},
         {"dut", s.dut},
         {"bertkit_version", s.bertkit_version}};
  if (s.instrument) {
    const auto& i = *s.instrument;
    j["instrument"] = {{"address", i.address},         {"board_type", i.board_type},
                       {"board_name", i.board_name},   {"channels", i.channels},
                       {"serial_number", i.serial_number}, {"firmware_revision", i.firmware_revision}};
  } else {
    j["instrument"] = nullptr;
  }
  return j;
}

// Seventeen significant digits give back the same double when parsed, so 0.1 is written as
// 0.10000000000000001. Not a number becomes an empty cell.
std::string exact(double v) {
  if (std::isnan(v)) return "";
  char t[40];
  std::snprintf(t, sizeof t, "%.17g", v);
  return t;
}

}  // namespace

History::History(const std::string& url) {
  try {
    store_ = bkcli::store::Store::open(url);
  } catch (const std::exception& e) {
    // The store's exceptions become one Failure with the store exit code, so a caller has a single
    // type to handle.
    throw bkcli::Failure(bkcli::kExitStore, std::string("--store cannot be opened: ") + e.what());
  }
}

// Defined here, where Store is a complete type: the header just declares it, and unique_ptr needs
// the full type to delete it.
History::~History() = default;

std::string History::where() const { return store_->where(); }

Json History::runs(int limit) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<bkcli::store::RunSummary> all = store_->history({});
  // The list is turned round before it is cut, so the cut drops the oldest runs: with 50 runs and
  // a limit of 20, the newest 20 stay. A limit of 0 or less keeps the whole list.
  std::reverse(all.begin(), all.end());
  if (limit > 0 && all.size() > static_cast<std::size_t>(limit)) all.resize(static_cast<std::size_t>(limit));
  Json list = Json::array();
  for (const auto& r : all) {
    Json j = session_json(r.session);
    j["counts"] = {{"ber_samples", r.ber_samples}, {"eyes", r.eyes},       {"bathtubs", r.bathtubs},
                   {"pam4", r.pam4},               {"modules", r.modules}, {"jtol", r.jtol},
                   {"verdicts", r.verdicts},       {"failed_verdicts", r.failed_verdicts}};
    list.push_back(j);
  }
  return Json{{"schema", "bertkit.panel.history/1"}, {"store", store_->where()}, {"runs", list}};
}

Json History::run(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  bkcli::store::Run r;
  try {
    r = store_->load(id);
  } catch (const bkcli::store::StoreError&) {
    return nullptr;
  }
  Json j{{"schema", "bertkit.panel.run/1"}, {"session", session_json(r.session)}};
  Json ber = Json::array();
  for (const auto& b : r.ber)
    ber.push_back({{"channel", b.channel},      {"taken_at", b.taken_at}, {"elapsed_s", json_number(b.elapsed_s)},
                   {"locked", b.locked},        {"errors", b.errors},     {"bits", json_number(b.bits)},
                   {"ber", json_number(b.ber)}});
  j["ber_samples"] = ber;
  Json eyes = Json::array();
  for (const auto& e : r.eyes) {
    // An opening that is not valid is null, not a set of zeros. Width and height are derived:
    // edges at -12 and 13 ps give 25 ps.
    Json o = e.opening_valid ? Json{{"left_ps", e.left_ps}, {"right_ps", e.right_ps}, {"width_ps", e.right_ps - e.left_ps},
                                    {"bottom_mv", e.bottom_mv}, {"top_mv", e.top_mv}, {"height_mv", e.top_mv - e.bottom_mv}}
                             : Json(nullptr);
    eyes.push_back({{"channel", e.channel}, {"threshold", e.threshold}, {"opening", o}});
  }
  j["eyes"] = eyes;
  Json tubs = Json::array();
  for (const auto& b : r.bathtubs) {
    Json pts = Json::array();
    for (const auto& p : b.points) pts.push_back({json_number(p.x), json_number(p.y)});
    Json fits = Json::array();
    for (const auto& f : b.fits)
      fits.push_back({{"method", f.method}, {"rj", json_number(f.rj)}, {"dj", json_number(f.dj)},
                      {"tj_at_1e_12", json_number(f.tj_1e12)}});
    tubs.push_back({{"channel", b.channel}, {"kind", b.kind}, {"unit", b.unit}, {"points", pts}, {"fits", fits}});
  }
  j["bathtubs"] = tubs;
  return j;
}

std::string History::run_csv(int64_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  bkcli::store::Run r;
  try {
    r = store_->load(id);
  } catch (const bkcli::store::StoreError&) {
    return "";
  }
  std::string out = "# run " + std::to_string(r.session.id) + ": " + r.session.command + " started " +
                    r.session.started_at + "\n";
  if (!r.ber.empty()) {
    out += "channel,taken_at,elapsed_s,locked,errors,bits,ber\n";
    for (const auto& b : r.ber)
      out += std::to_string(b.channel) + "," + b.taken_at + "," + exact(b.elapsed_s) + "," + (b.locked ? "1" : "0") +
             "," + std::to_string(b.errors) + "," + exact(b.bits) + "," + exact(b.ber) + "\n";
  }
  for (const auto& b : r.bathtubs) {
    out += "# bathtub of channel " + std::to_string(b.channel) + ", " + b.kind + "\n";
    // Each bathtub is a section with its own header, whose first column names the unit: mV gives
    // x_mv, anything else x_ps.
    out += std::string(b.unit == "mV" ? "x_mv" : "x_ps") + ",ber\n";
    for (const auto& p : b.points) out += exact(p.x) + "," + exact(p.y) + "\n";
  }
  return out;
}

}  // namespace bkserve
