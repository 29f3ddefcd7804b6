/*
 * Reads runs back from a store and turns them into figures with captions, short texts and JSON.
 * Stored eyes and bathtubs are first rebuilt as the EyeScan and BathtubRun of a live measurement,
 * so the plot functions that take those types can draw them. figures_of() and run_json() then work
 * from a loaded run and do not touch the store. Values that were absent when recorded arrive as
 * NaN or empty optionals; captions show them as a dash or leave them out, and empty optionals
 * become null in the JSON.
 */
#include "store/replay.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>

#include "errors.h"
#include "session.h"

namespace bkcli {
namespace {

// A dash replaces NaN and infinity, so captions can be put together without testing each number
// first.
std::string fixed(double v, int decimals) { return std::isfinite(v) ? format_fixed(v, decimals) : "—"; }
// Keeps one significant digit, which suits BER limits: 1e-12 gives "1e-12" and 1.4e-9 gives
// "1e-09".
std::string sci(double v) {
  if (!std::isfinite(v)) return "—";
  char t[32];
  std::snprintf(t, sizeof t, "%.0e", v);
  return t;
}
Json number(double v) { return json_number(v); }
Json numbers(const std::vector<double>& v) {
  Json a = Json::array();
  for (double d : v) a.push_back(json_number(d));
  return a;
}
Json points_json(const std::vector<store::Point>& v) {
  Json a = Json::array();
  // Each point becomes a two-element array, [x, y], not an object.
  for (const auto& p : v) a.push_back({json_number(p.x), json_number(p.y)});
  return a;
}
// Keeps "not judged" apart from "failed": an empty optional becomes null, not false.
Json optional_bool(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }
std::vector<svg::Point> svg_points(const std::vector<store::Point>& v) {
  std::vector<svg::Point> out;
  for (const auto& p : v) out.push_back({p.x, p.y});
  return out;
}
// Only exactly 1 takes the singular, so 0 gives "0 eyes".
std::string plural(int64_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

void add_store_read_option(CLI::App* command, std::string& url) {
  command->add_option("--store", url,
                      "the measurement record: an SQLite file or a postgresql:// URI (default: "
                      "the BERTKIT_STORE environment variable)");
}

// Takes the option first and then BERTKIT_STORE, as the Recorder does. Here a missing store is a
// usage error, while a Recorder without one just stays idle.
std::unique_ptr<store::Store> open_store_for_reading(const std::string& given) {
  std::string url = given;
  if (url.empty()) {
    const char* env = std::getenv("BERTKIT_STORE");
    if (env != nullptr) url = env;
  }
  if (url.empty()) usage_error("--store is required when BERTKIT_STORE is not set");
  // Reading never creates a file: a mistyped name is not an empty record.
  if (!store::is_postgresql_url(url)) {
    // rfind with position 0 tests only the start of the text. "sqlite:runs.db" gives "runs.db" for
    // this check, while Store::open() below still gets the URL as it was given.
    const std::string path = url.rfind("sqlite:", 0) == 0 ? url.substr(7) : url;
    // Opening for reading cannot create the file, which makes it a fit test before the real open.
    if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
      std::fclose(f);
    } else {
      throw Failure(kExitStore, "cannot open the store " + path + ": no such file");
    }
  }
  try {
    return store::Store::open(url);
  } catch (const store::StoreError& e) {
    throw Failure(kExitStore, e.what());
  }
}

// Accepts "last" or a number from 1 up. An empty store is reported as a failure, so the caller
// never gets an id for a run that is not there.
int64_t run_number(store::Store& s, const std::string& text) {
  if (text == "last") {
    const auto runs = s.history({"", "", "", 1});
    if (runs.empty()) throw Failure(kExitFailed, "the store " + s.where() + " holds no run yet");
    return runs.back().session.id;
  }
  return parse_integer(text, "RUN", 1, INT64_MAX);
}

// The reverse of Recorder::eye(): a field added there must be added here too, or it is lost for
// stored eyes. The row count is not copied, as it follows from the number of values and the
// columns.
EyeScan eye_scan_of(const store::EyeRecord& r) {
  EyeScan e;
  e.channel = r.channel;
  e.parallel = r.parallel;
  e.columns = r.columns;
  e.x = r.x_ps, e.y = r.y_mv, e.z = r.error_ratio;
  e.threshold = r.threshold;
  e.opening_valid = r.opening_valid;
  e.left = r.left_ps, e.right = r.right_ps, e.bottom = r.bottom_mv, e.top = r.top_mv;
  e.diamond_valid = r.diamond_valid;
  e.diamond_width = r.diamond_width_ps, e.diamond_height = r.diamond_height_mv;
  e.sampling_offset = r.sampling_offset;
  e.floor = r.floor;
  e.centre_x = r.centre_x_ps, e.centre_y = r.centre_y_mv;
  e.opening_note = r.opening_note;
  // Only the counts are carried over. The mask's numbers come from mask_of(), and the pass verdict
  // is read from the record itself.
  if (r.mask) {
    e.mask_given = true;
    e.mask_violations = r.mask->violations;
    e.mask_points = r.mask->points_inside;
  }
  return e;
}

std::optional<MaskNumbers> mask_of(const store::EyeRecord& r) {
  // MaskNumbers has exactly 13 places, so a list of another length cannot be a whole mask and is
  // treated as none. Without the test a shorter list would be read past its end.
  if (!r.mask || r.mask->mask.size() != 13) return std::nullopt;
  MaskNumbers m{};
  for (std::size_t i = 0; i < m.size(); ++i) m[i] = r.mask->mask[i];
  return m;
}

// The reverse of Recorder::bathtub(). Validity flags are not stored, so they are rebuilt from
// whether the number is finite. If a record holds two fits of the same method, the later one wins.
BathtubRun bathtub_run_of(const store::BathtubRecord& r) {
  BathtubRun b;
  b.request.channel = r.channel;
  // Any kind other than the two tested here reads as horizontal, matching the default in
  // kind_name().
  b.request.kind = r.kind == "vertical"     ? BathtubKind::Vertical
                   : r.kind == "full-sweep" ? BathtubKind::FullSweep
                                            : BathtubKind::Horizontal;
  // An absent gate or column leaves the request's default in place.
  if (r.gate) b.request.gate = static_cast<uint32_t>(*r.gate);
  if (r.column) b.request.column = *r.column;
  b.request.ber = r.target_ber;
  b.points = svg_points(r.points);
  for (const auto& f : r.fits) {
    if (f.method == "q-scale") {
      QScaleFitResult q;
      // With exceptions switched off, unreadable text gives a value that is not an object, so each
      // lookup below falls back to NaN instead of throwing.
      const Json c = f.confidence.empty() ? Json::object() : Json::parse(f.confidence, nullptr, false);
      // Gives NaN when the key is missing or does not hold a number, so records with fewer keys
      // still load.
      auto num = [&](const char* key) {
        return c.is_object() && c.contains(key) && c[key].is_number() ? c[key].get<double>() : NAN;
      };
      q.fit.method = 1;
      q.fit.rj = f.rj, q.fit.dj = f.dj, q.fit.rho = f.rho;
      q.fit.rj_ci = num("rj_ci95"), q.fit.dj_ci = num("dj_ci95"), q.fit.rho_ci = num("rho_ci95");
      q.fit.ber_limit = num("ber_limit"), q.fit.deepest_ber = num("deepest_ber");
      // Flags need a whole number, so the fallback is 0 here and not NaN.
      q.fit.flags = c.is_object() && c.contains("flags") && c["flags"].is_number_integer() ? c["flags"].get<int>() : 0;
      // reason is a fixed array: a longer note is cut to fit and still ends in a NUL.
      std::snprintf(q.fit.reason, sizeof q.fit.reason, "%s", f.note.c_str());
      // Recorder::bathtub() stored NaN for an invalid figure, so finite means valid here. The same
      // holds for the two figures below.
      q.tj_1e12_valid = std::isfinite(f.tj_1e12), q.tj_1e12 = f.tj_1e12, q.tj_1e12_ci = num("tj_1e12_ci95");
      q.tj_at_ber_valid = std::isfinite(f.tj_at_target), q.tj_at_ber = f.tj_at_target;
      q.tj_at_ber_ci = num("tj_at_target_ci95");
      q.opening_valid = std::isfinite(f.opening_at_target), q.opening = f.opening_at_target;
      q.opening_ci = num("opening_ci95");
      q.opening_left = num("opening_left"), q.opening_right = num("opening_right");
      q.curve_left = svg_points(f.model_left);
      q.curve_right = svg_points(f.model_right);
      b.qscale = q;
      continue;
    }
    // A fit of an unknown method is left out of the plot; figures_of() still lists it in the
    // captions, because it goes through the record's own fits.
    if (f.method != "dual-dirac") continue;
    BathtubFitResult fit;
    fit.rj = f.rj, fit.dj = f.dj, fit.tj_1e12 = f.tj_1e12, fit.tj_at_ber = f.tj_at_target;
    fit.opening_valid = std::isfinite(f.opening_at_target);
    fit.opening = f.opening_at_target;
    fit.left = svg_points(f.model_left);
    fit.right = svg_points(f.model_right);
    b.fit = fit;
  }
  return b;
}

svg::LinePlot ber_trend_plot(const store::Run& run) {
  svg::LinePlot p;
  p.title = "BER over the run";
  p.x_label = "elapsed (s)";
  p.y_label = "BER (cumulative)";
  p.log_y = true;
  // Ordered by channel number, so the curves come out in that order however the samples are mixed.
  std::map<int, svg::Series> by_channel;
  for (const auto& b : run.ber) {
    if (b.gate) continue;  // instant counts are not a trend
    // The series is created before the point is tested, so a channel that was never locked still
    // appears by name, with no points.
    auto& s = by_channel[b.channel];
    s.label = "channel " + std::to_string(b.channel);
    s.markers = false;
    // Samples taken without lock are left out of the curve; the marks below show where lock was
    // lost.
    if (b.locked && std::isfinite(b.ber)) s.points.push_back({b.elapsed_s, b.ber});
  }
  for (auto& [ch, s] : by_channel) p.series.push_back(s);
  // Lock losses as marks at the top of the plot.
  svg::Overlay losses{{}, false, true, "#d62728", "lock lost"};
  // Only losses are marked, not the moments when lock was regained, and the marks do not tell
  // channels apart.
  for (const auto& e : run.lock_events)
    if (e.event == "lost") losses.points.push_back({e.elapsed_s, 0.5});
  if (!losses.points.empty()) p.overlays.push_back(losses);
  return p;
}

svg::LinePlot pam4_plot(const store::Pam4Record& r) {
  svg::LinePlot p;
  p.title = "PAM4 level histogram, channel " + std::to_string(r.channel);
  p.x_label = "level", p.y_label = "count";
  svg::Series s{"counts", {}, true, false, ""};
  // Stops at the shorter of the two lists, so a level without a count, or a count without a level,
  // is not drawn.
  for (std::size_t k = 0; k < r.levels.size() && k < r.counts.size(); ++k) s.points.push_back({r.levels[k], r.counts[k]});
  p.series.push_back(s);
  return p;
}

// Only the y axis is set to logarithmic, so the x values are put through log10 here: 1 MHz lands
// at 6.
svg::LinePlot jtol_plot(const store::JtolRecord& j) {
  svg::LinePlot p;
  p.title = "Jitter tolerance of channel " + std::to_string(j.channel) + " at BER " + sci(j.target_ber);
  p.x_label = "log10 of the SJ frequency (Hz)";
  p.y_label = "SJ amplitude (UI)";
  p.log_y = true;
  svg::Series measured{"tolerated", {}, true, true, "#1f77b4"};
  // Named mask only when the record gives a name; otherwise the label is plain "mask".
  svg::Series mask{j.mask_name.empty() ? "mask" : "mask " + j.mask_name, {}, true, false, "#d62728"};
  for (const auto& pt : j.points) {
    // log10 needs a frequency above zero. The amplitude and the mask are tested separately, so a
    // frequency with no measured amplitude still adds its mask point.
    if (std::isfinite(pt.amplitude_ui) && pt.frequency_hz > 0)
      measured.points.push_back({std::log10(pt.frequency_hz), pt.amplitude_ui});
    if (std::isfinite(pt.mask_ui) && pt.frequency_hz > 0) mask.points.push_back({std::log10(pt.frequency_hz), pt.mask_ui});
  }
  p.series.push_back(measured);
  // The mask curve is added only when it has points, while the measured one is added even when
  // empty.
  if (!mask.points.empty()) p.series.push_back(mask);
  return p;
}

// Gives a figure for each eye, bathtub, PAM4 histogram and jitter-tolerance curve, and at most one
// BER figure for the whole run, in a fixed order with BER after the bathtubs. The annotated flag
// only decides whether an eye's opening is drawn into the plot; the captions are the same either
// way.
std::vector<Figure> figures_of(const store::Run& run, bool annotated) {
  std::vector<Figure> out;
  for (const auto& r : run.eyes) {
    const EyeScan e = eye_scan_of(r);
    svg::HeatMap map = eye_heat_map(e, mask_of(r));
    Figure f{"eye", "Eye of channel " + std::to_string(r.channel), "", {}};
    if (r.opening_valid) {
      // Width and height are worked out from the stored edges: -12.5 and 14.0 ps give a width of
      // 26.5 ps.
      f.caption.push_back("opening at BER < " + sci(r.threshold) + ": width " + fixed(r.right_ps - r.left_ps, 1) +
                          " ps (" + fixed(r.left_ps, 1) + " .. " + fixed(r.right_ps, 1) + "), height " +
                          fixed(r.top_mv - r.bottom_mv, 1) + " mV (" + fixed(r.bottom_mv, 1) + " .. " +
                          fixed(r.top_mv, 1) + ")");
      // The four corners go round the rectangle in order, from bottom left to top left; another
      // order would make the outline cross itself.
      if (annotated)
        map.overlays.push_back({{{r.left_ps, r.bottom_mv}, {r.right_ps, r.bottom_mv}, {r.right_ps, r.top_mv}, {r.left_ps, r.top_mv}},
                                true, false, "#00c0ff", "opening at " + sci(r.threshold)});
    } else {
      f.caption.push_back("no opening below BER " + sci(r.threshold));
    }
    if (r.diamond_valid)
      f.caption.push_back("fast diamond: width " + fixed(r.diamond_width_ps, 1) + " ps, height " +
                          fixed(r.diamond_height_mv, 1) + " mV");
    // Parallel scans were stored with NaN here, so they get no such line.
    if (std::isfinite(r.sampling_offset))
      f.caption.push_back("sampling point placed at offset code " + fixed(r.sampling_offset, 1));
    // The verdict is added only when there is one. A scan that could not be judged shows just its
    // violations.
    if (r.mask)
      f.caption.push_back("mask: " + plural(r.mask->violations, "violation", "violations") +
                          (r.mask->pass ? (*r.mask->pass ? " (pass)" : " (fail)") : ""));
    // Rendered last, because the opening may have been added to the map above.
    f.svg = svg::render(map);
    out.push_back(std::move(f));
  }
  for (const auto& r : run.bathtubs) {
    const BathtubRun b = bathtub_run_of(r);
    const svg::LinePlot plot = bathtub_plot(b);
    Figure f{"bathtub", std::string(b.vertical() ? "Vertical bathtub" : "Bathtub") + " of channel " +
                            std::to_string(r.channel), "", {}};
    f.caption.push_back(std::to_string(r.points.size()) + " points as acquired (" + r.kind + ")");
    if (r.fits.empty()) f.caption.push_back("no fit: the curve is not a bathtub the model fits");
    // Goes through the record's fits and not the rebuilt run, so each stored fit gets its line, in
    // the stored unit.
    for (const auto& fit : r.fits) {
      const std::string u = " " + r.unit;
      std::string line = fit.method + ": RJ " + fixed(fit.rj, 3) + u + " rms, DJ " + fixed(fit.dj, 3) + u +
                         ", TJ @ 1e-12 " + fixed(fit.tj_1e12, 3) + u + ", TJ @ " + sci(r.target_ber) + " " +
                         fixed(fit.tj_at_target, 3) + u + ", " + (b.vertical() ? "eye height" : "eye width") +
                         " @ " + sci(r.target_ber) + " " + fixed(fit.opening_at_target, 3) + u;
      // A dual-dirac fit is stored with NaN for rho, so in practice this appears for the Q-scale
      // fit.
      if (std::isfinite(fit.rho)) line += ", rho " + fixed(fit.rho, 3);
      if (!fit.note.empty()) line += " (" + fit.note + ")";
      f.caption.push_back(line);
    }
    // The plot draws the target BER and the openings at it itself, annotated or not.
    f.svg = svg::render(plot);
    out.push_back(std::move(f));
  }
  bool trend = false;
  // Gated samples are single counts and not a course over time, so a run with nothing else gets no
  // BER figure.
  for (const auto& b : run.ber) trend = trend || !b.gate;
  if (trend) {
    Figure f{"ber", "BER over the run", svg::render(ber_trend_plot(run)), {}};
    // Each sample overwrites the one before it, leaving the last for each channel. As the counters
    // are cumulative, that sample alone gives the totals. This relies on run.ber being in time
    // order.
    std::map<int, store::BerSample> last;
    for (const auto& b : run.ber)
      if (!b.gate) last[b.channel] = b;
    for (const auto& [ch, b] : last)
      f.caption.push_back("channel " + std::to_string(ch) + ": " + format_count(b.errors) + " errors in " +
                          format_bits(b.bits) + " bits over " + fixed(b.elapsed_s, 1) + " s, BER " +
                          format_ber(b.ber) + (b.locked ? "" : " (not locked at the end)"));
    int losses = 0;
    // Adds 1 for each loss, over all channels together: two on channel 0 and one on channel 3 give
    // "3 lock losses".
    for (const auto& e : run.lock_events) losses += e.event == "lost";
    if (losses > 0) f.caption.push_back(plural(losses, "lock loss", "lock losses"));
    out.push_back(std::move(f));
  }
  for (const auto& p : run.pam4) {
    Figure f{"pam4", "PAM4 histogram of channel " + std::to_string(p.channel), svg::render(pam4_plot(p)), {}};
    std::string peaks;
    // The separator goes before each peak except the first, so the list has no trailing comma.
    // With no peaks the text stays empty and the caption says "none".
    for (double v : p.peaks) peaks += (peaks.empty() ? "" : ", ") + fixed(v, 3);
    f.caption.push_back("signal to noise " + fixed(p.snr_db, 1) + " dB; level peaks " + (peaks.empty() ? "none" : peaks));
    out.push_back(std::move(f));
  }
  for (const auto& j : run.jtol) {
    Figure f{"jtol", "Jitter tolerance of channel " + std::to_string(j.channel), svg::render(jtol_plot(j)), {}};
    // Ends in pass or fail only when the curve was judged.
    f.caption.push_back("BER " + sci(j.target_ber) + (j.mask_name.empty() ? "" : ", mask " + j.mask_name) +
                        (j.pass ? (*j.pass ? ": pass" : ": fail") : ""));
    out.push_back(std::move(f));
  }
  return out;
}

// A session stored without an instrument gives a dash, since there is no address or serial to
// show.
std::string instrument_text(const store::Session& s) {
  if (!s.instrument) return "—";
  return s.instrument->address + " (board " + std::to_string(s.instrument->board_type) + ", serial " +
         std::to_string(s.instrument->board_serial) + ")";
}

// Names only the kinds that were recorded. One eye and two verdicts, one of them failed, give "1
// eye, 2 verdicts (1 failed)".
std::string contents_text(const store::RunSummary& s) {
  std::vector<std::string> parts;
  if (s.ber_samples) parts.push_back(plural(s.ber_samples, "BER sample", "BER samples"));
  if (s.eyes) parts.push_back(plural(s.eyes, "eye", "eyes"));
  if (s.bathtubs) parts.push_back(plural(s.bathtubs, "bathtub", "bathtubs"));
  if (s.pam4) parts.push_back(plural(s.pam4, "PAM4 histogram", "PAM4 histograms"));
  if (s.modules) parts.push_back(plural(s.modules, "module", "modules"));
  if (s.jtol) parts.push_back(plural(s.jtol, "JTOL curve", "JTOL curves"));
  if (s.verdicts)
    parts.push_back(plural(s.verdicts, "verdict", "verdicts") +
                    (s.failed_verdicts ? " (" + std::to_string(s.failed_verdicts) + " failed)" : ""));
  std::string out;
  for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
  return out.empty() ? "nothing measured" : out;
}

// Builds the full JSON form of a run. Without arrays the long lists of eye, bathtub and PAM4
// values are left out together with their keys, while the figures derived from them remain. Other
// parts that may be absent keep their key and hold null, so a reader can rely on the key being
// there.
Json run_json(const store::Run& run, bool arrays) {
  const store::Session& s = run.session;
  Json j;
  j["run"] = s.id;
  j["command"] = s.command;
  // The arguments were stored as JSON text by command_line(), so they are parsed here to come out
  // as an array and not as one quoted string. Empty text is not valid JSON and is replaced by
  // "[]".
  j["arguments"] = Json::parse(s.arguments.empty() ? "[]" : s.arguments, nullptr, false);
  j["host"] = s.host;
  j["station"] = s.station;
  j["dut"] = s.dut;
  j["bertkit_version"] = s.bertkit_version;
  j["library_revision"] = number(s.library_revision);
  j["started_at"] = s.started_at;
  // An empty stop time becomes null, as does a missing exit code, which is how the Recorder's
  // destructor ends a session.
  j["stopped_at"] = s.stopped_at.empty() ? Json(nullptr) : Json(s.stopped_at);
  j["status"] = s.status;
  j["exit_code"] = s.exit_code ? Json(*s.exit_code) : Json(nullptr);
  if (s.instrument) {
    const auto& i = *s.instrument;
    // The serial number goes out as hex text, because JSON readers that keep numbers as doubles
    // are exact only up to 2^53. Its validity stands beside it, as the number alone does not show
    // it.
    j["instrument"] = {{"address", i.address},
                       {"board_type", i.board_type},
                       {"board_name", i.board_name},
                       {"channels", i.channels},
                       {"board_serial", i.board_serial},
                       {"serial_number", format_hex(i.serial_number, 16)},
                       {"serial_number_valid", i.serial_valid},
                       {"firmware_revision", number(i.firmware_revision)},
                       {"revisions", Json::parse(i.revisions, nullptr, false)}};
  } else {
    j["instrument"] = nullptr;
  }
  Json settings = Json::array();
  // A negative channel means that the setting belongs to no single channel and becomes null. A
  // setting holds text or a number, and the text is used whenever it is not empty.
  for (const auto& x : s.settings)
    settings.push_back({{"channel", x.channel < 0 ? Json(nullptr) : Json(x.channel)},
                        {"name", x.name},
                        {"value", x.text.empty() ? number(x.value) : Json(x.text)},
                        {"source", x.source}});
  j["settings"] = settings;
  Json modules = Json::array();
  for (const auto& m : run.modules)
    modules.push_back({{"port", m.port},
                       {"type", m.type},
                       {"identifier", m.identifier},
                       {"vendor", m.vendor},
                       {"part_number", m.part_number},
                       {"serial_number", m.serial_number},
                       {"decoded", Json::parse(m.decoded, nullptr, false)}});
  j["modules"] = modules;
  Json ber = Json::array();
  // errors and bits are the counters as read, while the interval values are the part since the
  // sample before, as worked out in Recorder::ber_reading(). A gate of null marks the cumulative
  // samples, where the two can differ.
  for (const auto& b : run.ber)
    ber.push_back({{"channel", b.channel},
                   {"taken_at", b.taken_at},
                   {"elapsed_s", number(b.elapsed_s)},
                   {"locked", b.locked},
                   {"errors", b.errors},
                   {"bits", number(b.bits)},
                   {"interval_errors", b.interval_errors},
                   {"interval_bits", number(b.interval_bits)},
                   {"ber", number(b.ber)},
                   {"gate", b.gate ? Json(*b.gate) : Json(nullptr)}});
  j["ber_samples"] = ber;
  Json events = Json::array();
  for (const auto& e : run.lock_events)
    events.push_back({{"channel", e.channel}, {"taken_at", e.taken_at}, {"elapsed_s", e.elapsed_s}, {"event", e.event}});
  j["lock_events"] = events;
  Json eyes = Json::array();
  for (const auto& e : run.eyes) {
    Json x{{"channel", e.channel}, {"parallel", e.parallel}, {"columns", e.columns}, {"rows", e.rows},
           {"threshold", e.threshold}};
    // Without a valid opening the whole object is null, so unusable edges are not passed on as
    // measured ones. Width and height are derived here from the edges.
    x["opening"] = e.opening_valid ? Json{{"left_ps", e.left_ps}, {"right_ps", e.right_ps},
                                         {"width_ps", e.right_ps - e.left_ps}, {"bottom_mv", e.bottom_mv},
                                         {"top_mv", e.top_mv}, {"height_mv", e.top_mv - e.bottom_mv}}
                                   : Json(nullptr);
    x["fast_diamond"] = e.diamond_valid ? Json{{"width_ps", e.diamond_width_ps}, {"height_mv", e.diamond_height_mv}}
                                        : Json(nullptr);
    x["sampling_offset_codes"] = number(e.sampling_offset);
    // null means that no mask was given; a mask that could not be judged has its numbers and
    // counts, with null only for pass.
    x["mask"] = e.mask ? Json{{"numbers", numbers(e.mask->mask)},
                              {"violations", e.mask->violations},
                              {"pass", optional_bool(e.mask->pass)}}
                       : Json(nullptr);
    // error_ratio is one flat list; columns and rows above give its shape.
    if (arrays) {
      x["x_ps"] = numbers(e.x_ps);
      x["y_mv"] = numbers(e.y_mv);
      x["error_ratio"] = numbers(e.error_ratio);
    }
    eyes.push_back(x);
  }
  j["eyes"] = eyes;
  Json tubs = Json::array();
  for (const auto& b : run.bathtubs) {
    Json x{{"channel", b.channel}, {"kind", b.kind}, {"unit", b.unit}, {"target_ber", b.target_ber}};
    x["gate"] = b.gate ? Json(*b.gate) : Json(nullptr);
    x["column"] = b.column ? Json(*b.column) : Json(nullptr);
    if (arrays) x["points"] = points_json(b.points);
    Json fits = Json::array();
    // The keys of the live bathtub's fit: units in the names, a figure at a BER beside it.
    const bool mv = b.unit == "mV";
    const std::string u = mv ? "_mv" : "_ps";
    const std::string total = (mv ? "closure" : "tj") + u;
    for (const auto& f : b.fits) {
      // The total appears twice under the same key: at the run's target BER here, and at 1e-12
      // inside "reference", so each stands beside the BER it belongs to.
      Json y{{"method", f.method},
             {(mv ? "noise_rms" : "rj_rms") + u, number(f.rj)},
             {"dj" + u, number(f.dj)},
             {"rho", number(f.rho)},
             {"at_ber", b.target_ber},
             {total, number(f.tj_at_target)},
             {(mv ? "eye_height" : "eye_width") + u, number(f.opening_at_target)},
             {"reference", {{"at_ber", 1e-12}, {total, number(f.tj_1e12)}}},
             {"confidence", f.confidence.empty() ? Json(nullptr) : Json::parse(f.confidence, nullptr, false)},
             {"note", f.note}};
      if (arrays) {
        y["model_left"] = points_json(f.model_left);
        y["model_right"] = points_json(f.model_right);
      }
      fits.push_back(y);
    }
    x["fits"] = fits;
    tubs.push_back(x);
  }
  j["bathtubs"] = tubs;
  Json pam4 = Json::array();
  for (const auto& p : run.pam4) {
    Json x{{"channel", p.channel}, {"snr_db", number(p.snr_db)}, {"peaks", numbers(p.peaks)}};
    if (arrays) x["levels"] = numbers(p.levels), x["counts"] = numbers(p.counts);
    pam4.push_back(x);
  }
  j["pam4"] = pam4;
  Json jtol = Json::array();
  // Each point carries its own pass value next to the one for the whole curve, and either may be
  // null when it was not judged. The points are kept even without arrays.
  for (const auto& c : run.jtol) {
    Json pts = Json::array();
    for (const auto& p : c.points)
      pts.push_back({{"frequency_hz", p.frequency_hz},
                     {"amplitude_ui", number(p.amplitude_ui)},
                     {"mask_ui", number(p.mask_ui)},
                     {"pass", optional_bool(p.pass)}});
    jtol.push_back({{"channel", c.channel},
                    {"target_ber", c.target_ber},
                    {"confidence", number(c.confidence)},
                    {"mask", c.mask_name},
                    {"pass", optional_bool(c.pass)},
                    {"points", pts}});
  }
  j["jtol"] = jtol;
  Json verdicts = Json::array();
  // A verdict with a negative channel is not tied to one channel and gets null, as with the
  // settings.
  for (const auto& v : run.verdicts)
    verdicts.push_back({{"channel", v.channel < 0 ? Json(nullptr) : Json(v.channel)},
                        {"quantity", v.quantity},
                        {"limit", number(v.limit)},
                        {"measured", number(v.measured)},
                        {"bound", number(v.bound)},
                        {"confidence", number(v.confidence)},
                        {"bits", number(v.bits)},
                        {"errors", v.errors},
                        {"unit", v.unit},
                        {"pass", v.pass},
                        {"note", v.note}});
  j["verdicts"] = verdicts;
  return j;
}

}  // namespace bkcli
