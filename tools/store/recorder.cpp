/*
 * Turns the results of the measurement commands into store records and queues them for a
 * background writer, so that measuring does not wait for the store. The calls have a fixed order:
 * construct a Recorder, call begin() to store the session, hand over results, then call done() to
 * drain the queue and close the session. Runners need no reference to the recorder, because the
 * free recorded() functions find it through g_current. Each queued write carries the session id
 * and its own copy of the data. A failed write does not stop the run; it is reported once and can
 * change the exit code in done().
 */
#include "store/recorder.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "boards.h"
#include "errors.h"
#include "render/output.h"
#include "run/bathtub_run.h"
#include "run/ber_run.h"
#include "run/eye_run.h"
#include "session.h"
#include "store/store.h"

namespace bkcli {
namespace {

// Not an owner. begin() sets it only once the session is stored, and the destructor clears it, so
// it is null for idle recorders.
Recorder* g_current = nullptr;

// The settings each measured channel keeps on the board (its stored status items), read
// for the snapshot: item number and name.
struct StoredItem {
  unsigned char item;
  const char* name;
};
// The numbers go to APIMonitor as they stand. The names become setting names in the record, so
// renaming one makes old and new runs disagree about the same item.
constexpr StoredItem kStoredItems[] = {
    {0, "clock_source"},       {3, "tx_enable"},          {4, "rx_enable"},
    {5, "pattern"},            {8, "pattern_polarity"},   {10, "pattern_option_1"},
    {11, "pattern_option_2"},  {9, "output_level"},       {14, "pre_emphasis"},
    {15, "post_emphasis"},     {49, "main_tap"},          {16, "error_insertion"},
    {17, "dfe"},               {19, "sampling_phase"},    {20, "sampling_offset"},
    {21, "phase_skew"},        {22, "pm_frequency"},      {23, "pm_sj_amplitude"},
    {24, "pm_rj_amplitude"},   {25, "am_rj_amplitude"},   {38, "fm_amplitude"},
    {39, "fm_frequency"},      {42, "buj_amplitude"},     {43, "buj_frequency"},
};

std::string host_name() {
  // Zero-filled and passed one byte short, so the name stays terminated even when gethostname cuts
  // a long one.
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return "";
  return name;
}

// The command line of this process, as a JSON array (what was asked, for the record).
std::string command_line() {
  // Linux gives the arguments here, each ended by a NUL byte. If the file cannot be read, the text
  // is empty, no NUL is found and the result is "[]".
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  const std::string all((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Json args = Json::array();
  std::size_t start = all.find('\0');  // argv[0] is left out
  // start sits on the NUL before the next argument; the size test stops at the final NUL. For
  // "a\0bc\0d\0" start goes 1, 4, 6 and the result is ["bc","d"]. An empty argument is kept as "".
  while (start != std::string::npos && start + 1 < all.size()) {
    const std::size_t end = all.find('\0', start + 1);
    args.push_back(all.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1));
    start = end;
  }
  return args.dump();
}

store::Instrument read_instrument(const Session& s) {
  const unsigned char ix = s.index();
  store::Instrument i;
  i.address = s.endpoint();
  i.board_type = s.board_type();
  i.channels = s.channels();
  i.board_name = board_name(s.board(), i.channels);
  i.board_serial = static_cast<uint32_t>(APIReadBoardSN(ix));
  int valid = 0;
  // The validity flag is taken over only when the call itself returned 1; otherwise serial_valid
  // keeps its default.
  if (APIReadSerialNumber(ix, &i.serial_number, &valid) == 1) i.serial_valid = valid == 1;
  i.firmware_revision = APIReadFirmwareRevision(ix);
  // Kept as the text of one JSON object, which run_json() parses again when the run is shown.
  Json revisions = Json::object();
  const Revisions r = read_revisions(ix);
  for (const auto& v : r.values) revisions[v.key] = v.value;
  i.revisions = revisions.dump();
  return i;
}

// These strings are stored, and bathtub_run_of() compares against them when reading back, so a
// change here needs the same change there.
const char* kind_name(BathtubKind k) {
  switch (k) {
    case BathtubKind::FullSweep: return "full-sweep";
    case BathtubKind::Vertical: return "vertical";
    default: return "horizontal";
  }
}

// Converts the plot's points to the store's; svg_points() in replay.cpp goes the other way.
std::vector<store::Point> points_of(const std::vector<svg::Point>& v) {
  std::vector<store::Point> out;
  out.reserve(v.size());
  for (const auto& [x, y] : v) out.push_back({x, y});
  return out;
}

}  // namespace

// CLI11 keeps references to the fields of o, so o must outlive the parsing of the command line.
void add_store_options(CLI::App* command, StoreOptions& o) {
  command->add_option("--store", o.url,
                      "keep this run in the measurement record: an SQLite file (created when "
                      "missing) or a postgresql:// URI without a password (default: the "
                      "BERTKIT_STORE environment variable)");
  command->add_option("--station", o.station,
                      "with a store: the test station's name (default: BERTKIT_STATION, else "
                      "this computer's name)");
  command->add_option("--dut", o.dut, "with a store: the name of the device under test");
  command->add_flag("--no-snapshot", o.no_snapshot,
                    "with a store: do not read the channels' stored settings into the record "
                    "(on a real board each stored setting takes 80 ms to read)");
}

Recorder::Recorder(const StoreOptions& o, const std::string& command) : command_(command), options_(o) {
  std::string url = o.url;
  if (url.empty()) {
    const char* env = std::getenv("BERTKIT_STORE");
    if (env != nullptr) url = env;
  }
  // Neither the option nor the variable names a store (an empty variable counts as unset): store_
  // stays null and the recorder is idle.
  if (url.empty()) return;
  try {
    store_ = store::Store::open(url);
  } catch (const store::StoreError& e) {
    throw Failure(kExitStore, e.what());
  }
}

// Collects the whole session first and writes it directly, not through the writer, because later
// records need the id it returns. id_, writer_ and g_current are set only after that succeeded, so
// a throw from here leaves the destructor no session to end.
void Recorder::begin(const Session& session, const std::vector<int>& channels,
                     const std::vector<store::Setting>& given) {
  if (!store_) return;
  const StoreOptions& o = options_;
  store::Session s;
  s.command = command_;
  s.arguments = command_line();
  s.host = host_name();
  const char* station = std::getenv("BERTKIT_STATION");
  // The option wins, then a non-empty BERTKIT_STATION, then the host name.
  s.station = !o.station.empty() ? o.station : station != nullptr && *station != '\0' ? station : s.host;
  s.dut = o.dut;
  s.bertkit_version = bertkit_version();
  s.library_revision = APIGetAPIRev();
  s.started_at = store::now_utc();
  s.instrument = read_instrument(session);
  // The index in this list is the channel number. The line rates are stored for the whole list,
  // not only for the measured channels, and also with --no-snapshot.
  const std::vector<double> rates = session_line_rates(session);
  for (std::size_t ch = 0; ch < rates.size(); ++ch)
    s.settings.push_back({static_cast<int>(ch), "line_rate_gbps", rates[ch], "", "board"});
  // The slow part: 24 items at 80 ms are about 1.9 s for each channel on a real board, so four
  // channels take nearly 8 s.
  if (!o.no_snapshot)
    for (int ch : channels)
      for (const auto& item : kStoredItems) {
        double v = NAN;
        // An item that cannot be read is left out of the record instead of being stored as NaN.
        if (APIMonitor(session.index(), ch, item.item, &v) == 1) s.settings.push_back({ch, item.name, v, "", "board"});
      }
  for (const auto& g : given) s.settings.push_back(g);
  try {
    id_ = store_->begin_session(s);
  } catch (const store::StoreError& e) {
    throw Failure(kExitStore, "cannot write the run to the store " + store_->where() + ": " + e.what());
  }
  // From here on the writer uses the store, so done() and the destructor flush it before they call
  // store_ directly.
  writer_ = std::make_unique<store::Writer>(*store_);
  g_current = this;
}

Recorder::~Recorder() {
  if (g_current == this) g_current = nullptr;
  // Queued records go in before the session is closed below.
  if (writer_) writer_->flush();
  // id_ is 0 when begin() did not get as far as storing a session, and ended_ is set when done()
  // has already dealt with it.
  if (store_ && id_ != 0 && !ended_) {
    // Left by a failure (an exception on its way out): the session says so.
    try {
      // No exit code is known here, so it is stored as absent. Exceptions are swallowed because
      // one leaving a destructor ends the process.
      store_->end_session(id_, "failed", std::nullopt);
    } catch (...) {
    }
  }
}

Recorder* Recorder::current() { return g_current; }

// Reports the writer's failure at most once and keeps its text in failure_, which done() uses to
// choose the exit code.
void Recorder::announce_failure() {
  if (announced_ || !writer_) return;
  failure_ = writer_->failure();
  if (failure_.empty()) return;
  announced_ = true;
  // Pushes out what was printed so far, so the message lands after it when both streams go to the
  // same terminal.
  std::fflush(stdout);
  std::fprintf(stderr, "bertkit: %s; the run goes on without it\n", failure_.c_str());
}

// w may run after the caller has returned, so it must own its data and must not hold references. A
// failure shows up at a later write() or in done(), since posting does not wait for the result.
// Before begin() there is no writer and the record is dropped.
void Recorder::write(const char* what, std::function<void(store::Store&)> w) {
  if (!writer_) return;
  // The measurement goes on after a failed write; the command ends with exit code 8.
  announce_failure();
  writer_->post(what, std::move(w));
}

// Flushes first, so that a failure of the last queued writes is known before the session is closed
// as complete. A failed write turns kExitOk into kExitStore, but an exit code that already reports
// another problem is returned unchanged.
int Recorder::done(int code) {
  if (!store_ || !writer_) return code;
  const char* status = code == kExitOk ? "completed" : code == kExitInterrupted ? "interrupted" : "failed";
  writer_->flush();
  announce_failure();
  if (failure_.empty()) {
    try {
      store_->end_session(id_, status, code);
    } catch (const store::StoreError& e) {
      failure_ = std::string("the store stopped taking records at the end of the run: ") + e.what();
    }
  }
  // Set even after a failure, so the destructor does not try to end the session again.
  ended_ = true;
  if (failure_.empty()) return code;
  std::fflush(stdout);
  std::fprintf(stderr, "bertkit: run %lld in %s is incomplete: %s\n", static_cast<long long>(id_),
               store_->where().c_str(), failure_.c_str());
  return code == kExitOk ? kExitStore : code;
}

// Stores one sample per channel. With a gate each count stands alone, so the interval equals the
// count. Without one the counters are cumulative, and last_ supplies the previous reading to
// subtract: 5 errors and then 12 give an interval of 7.
void Recorder::ber_reading(double elapsed_s, const std::vector<ChannelCount>& reading,
                           std::optional<uint32_t> gate) {
  if (!store_) return;
  // Taken once, so all samples and events of this reading share one time.
  const std::string now = store::now_utc();
  std::vector<store::BerSample> samples;
  std::vector<store::LockEvent> events;
  for (const auto& c : reading) {
    store::BerSample b;
    b.channel = c.channel;
    b.taken_at = now;
    b.elapsed_s = elapsed_s;
    b.locked = c.locked;
    b.errors = c.errors;
    b.bits = c.bits;
    b.ber = c.ber;
    b.interval_errors = c.errors;
    b.interval_bits = c.bits;
    if (gate) {
      b.gate = *gate;
    } else {
      const auto at = static_cast<std::size_t>(c.channel);
      // Grows on demand; the channel is used as an index and must not be negative.
      if (last_.size() <= at) last_.resize(at + 1);
      Last& l = last_[at];
      // The counters only grow during a run; smaller ones were started again.
      if (l.seen && c.errors >= l.errors && c.bits >= l.bits) {
        b.interval_errors = c.errors - l.errors;
        b.interval_bits = c.bits - l.bits;
      }
      // Only a change between two readings is an event: a channel that is unlocked from the start
      // gives none, and a loss regained between two readings goes unnoticed.
      if (l.seen && l.locked != c.locked) events.push_back({c.channel, now, elapsed_s, c.locked ? "regained" : "lost"});
      l = {true, c.locked, c.errors, c.bits};
    }
    samples.push_back(b);
  }
  write("a BER reading", [id = id_, samples = std::move(samples), events = std::move(events)](store::Store& s) {
    s.add_ber_reading(id, samples, events);
  });
}

void Recorder::eye(const EyeScan& e, const std::optional<MaskNumbers>& mask) {
  if (!store_) return;
  store::EyeRecord r;
  r.channel = e.channel;
  r.parallel = e.parallel;
  r.columns = e.columns;
  // The scan holds its values in one flat list, so 6400 values in 128 columns are 50 rows. The
  // test avoids dividing by zero.
  r.rows = e.columns > 0 ? static_cast<int>(e.z.size() / static_cast<std::size_t>(e.columns)) : 0;
  r.threshold = e.threshold;
  r.opening_valid = e.opening_valid;
  r.left_ps = e.left, r.right_ps = e.right, r.bottom_mv = e.bottom, r.top_mv = e.top;
  r.diamond_valid = e.diamond_valid;
  r.diamond_width_ps = e.diamond_width, r.diamond_height_mv = e.diamond_height;
  // NaN stands for "does not apply" and keeps the sampling point line out of the caption in
  // figures_of().
  r.sampling_offset = e.parallel ? NAN : e.sampling_offset;
  r.x_ps = e.x, r.y_mv = e.y, r.error_ratio = e.z;
  r.floor = e.floor;
  r.centre_x_ps = e.centre_x, r.centre_y_mv = e.centre_y;
  r.opening_note = e.opening_note;
  if (mask && e.mask_given) {
    std::string why;
    const std::string verdict = mask_verdict(e, &why);  // "" when the scan cannot judge it
    // The verdict has three states: pass, fail, or absent when mask_verdict() gave no text.
    r.mask = store::MaskVerdict{{mask->begin(), mask->end()}, e.mask_violations, e.mask_points,
                                verdict.empty() ? std::optional<bool>() : std::optional<bool>(verdict == "pass")};
  }
  write("an eye scan", [id = id_, r = std::move(r)](store::Store& s) { s.add_eye(id, r); });
}

void Recorder::bathtub(const BathtubRun& b) {
  if (!store_) return;
  store::BathtubRecord r;
  r.channel = b.request.channel;
  r.kind = kind_name(b.request.kind);
  // gate and column are stored only for the kinds that use them; elsewhere they stay absent and
  // read back as null.
  if (b.request.kind == BathtubKind::FullSweep) r.gate = b.request.gate;
  if (b.vertical()) r.column = b.request.column;
  r.target_ber = b.request.ber;
  r.unit = b.unit();
  r.points = points_of(b.points);
  if (b.fit) {
    const BathtubFitResult& f = *b.fit;
    store::BathtubFit fit;
    fit.method = "dual-dirac";
    // This fit has no rho. NaN marks that, and the caption then leaves it out.
    fit.rj = f.rj, fit.dj = f.dj, fit.rho = NAN;
    fit.tj_1e12 = f.tj_1e12, fit.tj_at_target = f.tj_at_ber;
    // The store has no validity flag for the opening, so an invalid one becomes NaN;
    // bathtub_run_of() rebuilds the flag from that.
    fit.opening_at_target = f.opening_valid ? f.opening : NAN;
    fit.model_left = points_of(f.left);
    fit.model_right = points_of(f.right);
    r.fits.push_back(fit);
  }
  if (b.qscale) {
    // The Q-scale fit with what its plot shows: the intervals, the opening's edges, the model.
    const QScaleFitResult& q = *b.qscale;
    store::BathtubFit fit;
    fit.method = "q-scale";
    fit.rj = q.fit.rj, fit.dj = q.fit.dj, fit.rho = q.fit.rho;
    fit.tj_1e12 = q.tj_1e12_valid ? q.tj_1e12 : NAN;
    fit.tj_at_target = q.tj_at_ber_valid ? q.tj_at_ber : NAN;
    fit.opening_at_target = q.opening_valid ? q.opening : NAN;
    // bathtub_run_of() looks these keys up by name, so renaming one makes its value read back as
    // NaN, or as 0 for the flags.
    fit.confidence = Json{{"rj_ci95", q.fit.rj_ci},       {"dj_ci95", q.fit.dj_ci},
                          {"rho_ci95", q.fit.rho_ci},     {"tj_1e12_ci95", q.tj_1e12_ci},
                          {"tj_at_target_ci95", q.tj_at_ber_ci}, {"opening_ci95", q.opening_ci},
                          {"opening_left", q.opening_left}, {"opening_right", q.opening_right},
                          {"ber_limit", q.fit.ber_limit}, {"deepest_ber", q.fit.deepest_ber},
                          {"flags", q.fit.flags}}
                         .dump();
    fit.note = q.fit.reason;
    fit.model_left = points_of(q.curve_left);
    fit.model_right = points_of(q.curve_right);
    r.fits.push_back(fit);
  }
  write("a bathtub", [id = id_, r = std::move(r)](store::Store& s) { s.add_bathtub(id, r); });
}

// This and the next three take records already in the store's form. They are copied into the
// write, so the caller may change or drop its own at once.
void Recorder::pam4(const store::Pam4Record& p) {
  write("a PAM4 histogram", [id = id_, p](store::Store& s) { s.add_pam4(id, p); });
}
void Recorder::module(const store::ModuleRecord& m) {
  write("a module", [id = id_, m](store::Store& s) { s.add_module(id, m); });
}
void Recorder::jtol(const store::JtolRecord& j) {
  write("a jitter-tolerance curve", [id = id_, j](store::Store& s) { s.add_jtol(id, j); });
}
void Recorder::verdict(const store::Verdict& v) {
  write("a verdict", [id = id_, v](store::Store& s) { s.add_verdict(id, v); });
}

// Runners may call the recorded() functions whether or not a store is in use: without a current
// recorder they do nothing.
void recorded(double elapsed_s, const std::vector<ChannelCount>& reading, std::optional<uint32_t> gate) {
  if (Recorder* r = Recorder::current()) r->ber_reading(elapsed_s, reading, gate);
}
void recorded(const EyeScan& e, const std::optional<MaskNumbers>& mask) {
  if (Recorder* r = Recorder::current()) r->eye(e, mask);
}
void recorded(const BathtubRun& b) {
  if (Recorder* r = Recorder::current()) r->bathtub(b);
}

}  // namespace bkcli
