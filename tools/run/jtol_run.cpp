/*
 * Finds the sinusoidal jitter a channel bears at each frequency and turns the result into a plot,
 * JSON, a table or CSV. run_jtol takes a JtolRequest, whose mask load_jtol_mask can supply, and
 * bisects the SJ amplitude per frequency: set_sj applies one amplitude, then holds counts errors
 * until the BER claim is decided. The JtolRun it fills carries its request along, so the output
 * functions need no other source. Amplitudes are kept in ps and frequencies in Hz; ui_ps and the
 * baud rate convert them to the mask's units.
 */
#include "run/jtol_run.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "run/ber_run.h"

namespace bkcli {
namespace {

namespace fs = std::filesystem;

constexpr double kLowestHz = 1e4, kHighestHz = 100e6;  // the SJ generator's range here
constexpr double kGateBits = 25000.0;                 // bits per unit of a BER gate

// Folders that may hold bertkit's masks, in the order they are looked in.
std::vector<fs::path> mask_folders() {
  // The order is the precedence: the environment variable, then a folder beside the program, then
  // the source tree. An unset or empty variable adds no entry. Whether a folder exists is left to
  // the callers.
  std::vector<fs::path> out;
  if (const char* env = std::getenv("BERTKIT_JTOL_MASKS"); env != nullptr && *env != '\0')
    out.emplace_back(env);
  char exe[4096];
  // readlink writes no terminator, so one byte of the buffer is held back for it. A program at
  // /opt/b/bin/bertkit gives /opt/b/bin/../share/bertkit/jtol.
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n > 0) {
    exe[n] = '\0';
    out.push_back(fs::path(exe).parent_path() / ".." / "share" / "bertkit" / "jtol");
  }
  out.emplace_back(BERTKIT_JTOL_SOURCE_DIR);
  return out;
}

// Text after # is dropped, blank lines are skipped, and a "name" line replaces the file's stem as
// the mask's name. JtolMask::at relies on what is checked here: it takes logs of the amplitudes
// and divides by the log of the ratio of two neighbouring frequencies, so values must be positive
// and frequencies strictly rising.
JtolMask parse_mask(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage_error("cannot read the mask file " + path);
  JtolMask m;
  m.path = path;
  m.name = fs::path(path).stem().string();
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string first;
    if (!(words >> first)) continue;
    if (first == "name") {
      words >> m.name;
      continue;
    }
    char* end = nullptr;
    const double f = std::strtod(first.c_str(), &end);
    double ui = 0;
    std::string rest;
    // "1e-4 0.5" is taken; "1e-4x 0.5" and "1e-4 0.5 2" are refused. The ranges are tested as
    // negated conditions so that a NaN fails as well.
    if (end == first.c_str() || *end != '\0' || !(words >> ui) || (words >> rest) ||
        !(f > 0 && f < 1) || !(ui > 0 && std::isfinite(ui)))
      usage_error(path + " line " + std::to_string(number) +
                  ": want \"F/BAUD UI_PP\" with 0 < F/BAUD < 1 and UI_PP > 0, not '" + line + "'");
    if (!m.points.empty() && !(f > m.points.back().first))
      usage_error(path + " line " + std::to_string(number) + ": the frequencies must rise");
    m.points.push_back({f, ui});
  }
  if (m.points.empty()) usage_error(path + " holds no mask point");
  return m;
}

// One count at the current stress: the claim BER <= limit proven (true) or broken (false),
// counting in gates that grow, so that errors end it early.
bool holds(const Session& s, int channel, double limit, double confidence, double* bits) {
  const double needed = bertkit_ber_bits_needed(limit, confidence, 0.0);
  double errors = 0, counted = 0;
  // Starting at a sixteenth of the error-free need lets a bad amplitude fail early. If no error
  // comes and each gate delivers what it was asked, the gates are 1/16, 1/8, 1/4, 1/2 and a last
  // 1/16 of the need.
  double chunk = std::max(needed / 16.0, kGateBits);
  for (;;) {
    const auto gate = static_cast<uint64_t>(std::ceil(chunk / kGateBits));
    const std::vector<ChannelCount> c = instant_ber(s, gate, {channel});
    // A lost lock ends the whole run; it does not count as an amplitude that failed.
    if (c.empty() || !c.front().locked)
      operation_failed("channel " + std::to_string(channel) +
                       " lost its pattern lock during the jitter-tolerance run");
    errors += static_cast<double>(c.front().errors);
    counted += c.front().bits;
    *bits += c.front().bits;
    const int v = bertkit_ber_verdict(errors, counted, limit, confidence);
    if (v == 1) return true;
    if (v == 2) return false;
    // Undecided with errors after four times the error-free need: the BER sits at the limit.
    if (counted >= 4.0 * needed) return false;
    // The gate doubles but does not overshoot what the errors seen so far still require. The floor
    // of one unit keeps the count moving when that remainder is tiny or negative.
    chunk = std::min(2.0 * chunk, std::max(kGateBits,
                                           bertkit_ber_bits_needed(limit, confidence, errors) - counted));
  }
}

void set_sj(const Session& s, int channel, double ps) {
  require(APIPMSJAmplitude(s.index(), channel, ps) == 1, "setting the SJ amplitude");
}

std::string hz_text(double hz) {
  char t[32];
  if (hz >= 1e6)
    std::snprintf(t, sizeof t, "%.4g MHz", hz / 1e6);
  else
    std::snprintf(t, sizeof t, "%.4g kHz", hz / 1e3);
  return t;
}

}  // namespace

// Finds the first segment whose upper end reaches the fraction and interpolates there in log-log;
// outside the points the nearest end value holds. A mask without points gives 0.
double JtolMask::at(double fraction) const {
  if (points.empty()) return 0.0;
  if (fraction <= points.front().first) return points.front().second;
  if (fraction >= points.back().first) return points.back().second;
  for (std::size_t k = 1; k < points.size(); ++k) {
    const auto& [f0, a0] = points[k - 1];
    const auto& [f1, a1] = points[k];
    if (fraction > f1) continue;
    // Between (1e-5, 5) and (1e-3, 0.05), a fraction of 1e-4 gives t = 0.5 and so 5 * 0.01^0.5 =
    // 0.5 UI.
    const double t = std::log(fraction / f0) / std::log(f1 / f0);
    return std::exp(std::log(a0) + t * std::log(a1 / a0));
  }
  return points.back().second;
}

// The first folder that holds a .mask file supplies the whole list; folders are not merged.
// `folder` may be null and stays untouched when no mask is found.
std::vector<std::string> jtol_mask_names(std::string* folder) {
  for (const fs::path& d : mask_folders()) {
    std::error_code ec;
    if (!fs::is_directory(d, ec)) continue;
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(d, ec))
      if (e.path().extension() == ".mask") names.push_back(e.path().stem().string());
    if (names.empty()) continue;
    std::sort(names.begin(), names.end());
    if (folder != nullptr) *folder = d.lexically_normal().string();
    return names;
  }
  return {};
}

// A slash, or a regular file of exactly this name, makes the argument a path, so a file in the
// working directory wins over a bertkit mask of the same name. Otherwise each mask folder is tried
// in turn.
JtolMask load_jtol_mask(const std::string& name_or_file) {
  std::error_code ec;
  if (name_or_file.find('/') != std::string::npos || fs::is_regular_file(name_or_file, ec))
    return parse_mask(name_or_file);
  for (const fs::path& d : mask_folders()) {
    const fs::path p = d / (name_or_file + ".mask");
    if (fs::is_regular_file(p, ec)) return parse_mask(p.lexically_normal().string());
  }
  std::string folder, names;
  for (const std::string& n : jtol_mask_names(&folder)) names += (names.empty() ? "" : ", ") + n;
  usage_error("no mask '" + name_or_file + "': give a file or one of " +
              (names.empty() ? std::string("(none found)") : names));
}

// Without a mask each point was stored as passed, so the run passes too.
bool JtolRun::pass() const {
  return std::all_of(points.begin(), points.end(), [](const JtolPoint& p) { return p.pass; });
}

JtolRun run_jtol(const Session& s, const JtolRequest& r, Progress& progress) {
  s.check_channel(r.channel);
  JtolRun j;
  j.request = r;
  const unsigned char ix = s.index();
  const int ch = r.channel;
  const std::string name = "channel " + std::to_string(ch);
  j.line_rate_gbps = bertkit_line_rate(ix, ch);
  // Written so that a NaN is refused along with zero; the next line divides by the rate. At 25
  // Gbit/s one UI is 40 ps.
  if (!(j.line_rate_gbps > 0)) operation_failed(name + " has no line rate");
  j.ui_ps = 1000.0 / j.line_rate_gbps;
  const double baud = j.line_rate_gbps * 1e9;
  if (APIPRBSVerfication(ix, ch) == 0)
    operation_failed(name + " is not locked to its pattern (--pattern P sets one and switches "
                     "the channel on)");
  double pairs[20];
  // Amplitudes are requested in ps, which needs the board's calibration; any answer but 2 ends the
  // run before an amplitude is set.
  if (APIOptimizedSJ(ix, ch, pairs) != 2) {
    APIUnOptimizedSJ(ix, ch);
    operation_failed("the board has no SJ calibration for " + name +
                     ": it cannot set a sinusoidal jitter in ps");
  }
  std::vector<double> freqs = r.frequencies_hz;
  if (freqs.empty()) {
    double lo = 1e5, hi = 80e6;
    if (r.mask) {
      // Starts at a third of the mask's first frequency to cover its flat part too. At 25 Gbaud, a
      // mask from 1e-5 to 1e-2 gives 83.3 kHz up to 80 MHz, the upper end being cut from 250 MHz.
      lo = std::max(kLowestHz, r.mask->points.front().first * baud / 3.0);
      hi = std::min(kHighestHz * 0.8, r.mask->points.back().first * baud);
    }
    // Eight points evenly spaced in log frequency, both ends included; from 100 kHz to 80 MHz each
    // is about 2.6 times the one before.
    for (int k = 0; k < 8; ++k) freqs.push_back(lo * std::pow(hi / lo, k / 7.0));
  }
  for (double f : freqs) {
    JtolPoint p;
    p.frequency_hz = f;
    if (r.mask) p.mask_ps = r.mask->at(f / baud) * j.ui_ps;
    progress.show("jitter tolerance of " + name + " at " + hz_text(f) + " ...");
    require(APISetPMFrequency(ix, ch, f / 1e6) == 1, "setting the SJ frequency to " + hz_text(f));
    // One search step: it sets the amplitude before counting and adds to the point's steps and
    // bits, which therefore cover failed attempts too.
    auto tries = [&](double ps) {
      ++p.steps;
      set_sj(s, ch, ps);
      return holds(s, ch, r.ber, r.confidence, &p.bits);
    };
    double lo = 0, hi = r.max_sj_ps;
    // If the limit is already broken without SJ, there is no passing amplitude to bisect from and
    // the tolerance is 0.
    if (!tries(0.0)) {
      p.tolerance_ps = 0;
      p.failed_ps = 0;
    } else if (tries(hi)) {
      p.tolerance_ps = hi;
      p.capped = true;
    } else {
      // lo has always passed and hi has always failed. With a 200 ps maximum, a resolution of 0.02
      // and a true limit of 60 ps, the search ends at 59.375 passed and 60.15625 failed, since
      // 0.78 is below 2 % of the top.
      while (hi - lo > r.resolution * hi) {
        const double mid = 0.5 * (lo + hi);
        (tries(mid) ? lo : hi) = mid;
      }
      p.tolerance_ps = lo;
      p.failed_ps = hi;
    }
    // A capped point is judged by the cap itself, the largest amplitude actually proven.
    p.pass = !r.mask || p.tolerance_ps >= p.mask_ps;
    j.points.push_back(p);
  }
  progress.clear();
  set_sj(s, ch, 0.0);
  require(APIPMEnable(ix, ch, 0) == 1, "switching SJ off");
  return j;
}

svg::LinePlot jtol_plot(const JtolRun& j) {
  svg::LinePlot p;
  p.title = "Jitter tolerance of channel " + std::to_string(j.request.channel);
  p.x_label = "log10 SJ frequency (Hz)";
  p.y_label = "SJ (UI p-p)";
  p.log_y = true;
  std::vector<svg::Point> measured, capped;
  double lo = 1e300, hi = 0;
  for (const JtolPoint& q : j.points) {
    const double x = std::log10(q.frequency_hz);
    (q.capped ? capped : measured).push_back({x, std::max(q.tolerance_ps, 1e-3) / j.ui_ps});
    lo = std::min(lo, q.frequency_hz);
    hi = std::max(hi, q.frequency_hz);
  }
  p.series.push_back({"measured", measured, true, true, "#1f77b4"});
  if (!capped.empty()) p.series.push_back({"at least (stress limit)", capped, false, true, "#9467bd"});
  if (j.request.mask && hi > 0) {
    std::vector<svg::Point> m;
    const double baud = j.line_rate_gbps * 1e9;
    for (int k = 0; k <= 100; ++k) {
      // Samples the mask evenly in log frequency from a third of the lowest measured frequency to
      // three times the highest.
      const double f = lo / 3 * std::pow(hi * 3 / (lo / 3), k / 100.0);
      m.push_back({std::log10(f), j.request.mask->at(f / baud)});
    }
    p.series.push_back({"mask " + j.request.mask->name, m, true, false, "#d62728"});
  }
  char t[80];
  std::snprintf(t, sizeof t, "BER <= %.0e", j.request.ber);
  p.notes.push_back(t);
  std::snprintf(t, sizeof t, "at %.0f %% confidence", 100 * j.request.confidence);
  p.notes.push_back(t);
  if (j.request.mask) p.notes.push_back(j.pass() ? "mask: pass" : "mask: FAIL");
  return p;
}

Json jtol_json(const JtolRun& j) {
  Json out = new_document("jtol");
  out["channel"] = j.request.channel;
  out["line_rate_gbps"] = json_number(j.line_rate_gbps);
  out["ui_ps"] = json_number(j.ui_ps);
  out["ber"] = j.request.ber;
  out["confidence"] = j.request.confidence;
  out["max_sj_ps"] = j.request.max_sj_ps;
  out["mask"] = j.request.mask ? Json(j.request.mask->name) : Json(nullptr);
  Json pts = Json::array();
  for (const JtolPoint& p : j.points) {
    Json q;
    q["frequency_hz"] = p.frequency_hz;
    q["tolerance_ps"] = json_number(p.tolerance_ps);
    q["tolerance_ui"] = json_number(p.tolerance_ps / j.ui_ps);
    // null stands for no recorded failing amplitude, as at a capped point.
    q["failed_at_ps"] = p.failed_ps > 0 ? json_number(p.failed_ps) : Json(nullptr);
    q["at_least"] = p.capped;
    q["mask_ui"] = j.request.mask ? json_number(p.mask_ps / j.ui_ps) : Json(nullptr);
    q["pass"] = p.pass;
    q["steps"] = p.steps;
    q["bits"] = p.bits;
    pts.push_back(q);
  }
  out["points"] = pts;
  out["pass"] = j.pass();
  return out;
}

void print_jtol(const JtolRun& j, int indent) {
  const bool mask = j.request.mask.has_value();
  Table t(mask ? std::vector<std::string>{"frequency", "tolerance", "UI p-p", "mask UI", "verdict"}
               : std::vector<std::string>{"frequency", "tolerance", "UI p-p"});
  for (const JtolPoint& p : j.points) {
    const std::string at_least = p.capped ? ">= " : "";
    std::vector<std::string> row = {hz_text(p.frequency_hz),
                                    at_least + format_fixed(p.tolerance_ps, 2) + " ps",
                                    at_least + format_fixed(p.tolerance_ps / j.ui_ps, 3)};
    if (mask) {
      row.push_back(format_fixed(p.mask_ps / j.ui_ps, 3));
      row.push_back(p.pass ? "pass" : "FAIL");
    }
    t.add(row);
  }
  t.print(indent);
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  std::printf("%sthe largest SJ at which BER <= %.0e holds at %.0f %% confidence", pad.c_str(),
              j.request.ber, 100 * j.request.confidence);
  if (mask) std::printf("; mask %s: %s", j.request.mask->name.c_str(), j.pass() ? "pass" : "FAIL");
  std::printf("\n");
}

bool write_jtol_csv(const JtolRun& j, const std::string& path) {
  std::ofstream out(path);
  if (!out) return false;
  out << "frequency_hz,tolerance_ps,tolerance_ui,at_least,mask_ui,pass\n";
  char line[160];
  for (const JtolPoint& p : j.points) {
    // The text from format_exact lives until the end of this statement, so its c_str() stays valid
    // for snprintf. Without a mask the mask_ui cell is empty, which keeps the column count.
    std::snprintf(line, sizeof line, "%.6g,%.4f,%.5f,%d,%s,%d\n", p.frequency_hz, p.tolerance_ps,
                  p.tolerance_ps / j.ui_ps, p.capped ? 1 : 0,
                  j.request.mask ? format_exact(p.mask_ps / j.ui_ps).c_str() : "", p.pass ? 1 : 0);
    out << line;
  }
  // Flushing first lets a late write error, such as a full disk, show in the result.
  return static_cast<bool>(out.flush());
}

}  // namespace bkcli
