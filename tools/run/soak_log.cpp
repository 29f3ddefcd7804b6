/*
 * Reads a soak log written by bertkit ber back into a SoakLog, from JSON lines or CSV.
 * read_soak_log loads the whole file, picks the reader by the first line that is not blank, and
 * requires at least one reading. Both readers append samples to log.run.ber, keep the latest
 * verdict per channel and record lock changes. Having all lines in memory lets them tell a cut-off
 * last line, which is tolerated, from damage further up, which is a usage error.
 */
#include "run/soak_log.h"

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "errors.h"

namespace bkcli {
namespace {

using json = nlohmann::json;

[[noreturn]] void not_a_log(const SoakLog& log, std::size_t line, const std::string& why) {
  usage_error(log.path + (line > 0 ? " line " + std::to_string(line) : std::string()) +
              " is not a soak log of bertkit ber: " + why);
}

// The schema versions whose logs this reader takes (the readings' keys are the same).
bool known_schema(const std::string& s) { return s == "bertkit-cli/1" || s == "bertkit-cli/2"; }

// NaN keeps a missing or null value apart from a real 0.
double number_or_nan(const json& v) { return v.is_number() ? v.get<double>() : NAN; }

// Other events give "", which the readers take as no lock change.
std::string lock_event_word(const std::string& e) {
  if (e == "lock_lost") return "lost";
  if (e == "lock_regained") return "regained";
  return "";
}

// The header must come before any other record, since it carries the instrument, interval and
// claim. Record kinds not handled below are passed over.
void read_json_lines(SoakLog& log, const std::vector<std::string>& lines) {
  log.format = "json";
  bool header = false;
  std::set<int> seen;  // channels with a reading so far
  for (std::size_t k = 0; k < lines.size(); ++k) {
    const std::string& text = lines[k];
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    json j;
    try {
      j = json::parse(text);
    } catch (const std::exception&) {
      // A run killed mid-line leaves its last line cut off; every line before is whole.
      if (k + 1 == lines.size() && header) {
        log.truncated_last_line = true;
        break;
      }
      not_a_log(log, k + 1, "not a JSON line");
    }
    // The object test comes first because value() throws on anything else; an absent key gives the
    // default and so fails the comparison.
    if (!j.is_object() || !known_schema(j.value("schema", std::string())) || j.value("command", "") != "ber")
      not_a_log(log, k + 1, "not a line of a bertkit ber log");
    const std::string record = j.value("record", "");
    if (record.empty()) not_a_log(log, k + 1, "a single document (ber --json without --interval), not a streamed log");
    if (record == "header") {
      header = true;
      store::Instrument inst;
      inst.address = j.value("instrument", "");
      inst.board_type = j.value("board_type", 0);
      inst.board_serial = j.value("board_serial", 0u);
      log.run.session.instrument = inst;
      log.run.session.started_at = j.value("started", "");
      // The null default turns an absent interval into NaN through number_or_nan.
      log.interval_s = number_or_nan(j.value("interval_s", json()));
      const json claim = j.value("claim", json());
      if (claim.is_object()) {
        log.ber_limit = number_or_nan(claim.value("ber_limit", json()));
        log.confidence = number_or_nan(claim.value("confidence", json()));
      }
      continue;
    }
    if (!header) not_a_log(log, k + 1, "the header line is missing");
    if (record == "event") {
      // The record keeps a lock change between two readings; the log also flags a channel
      // unlocked at its first reading, which changed nothing.
      const std::string word = lock_event_word(j.value("event", ""));
      const int channel = j.value("channel", 0);
      if (!word.empty() && seen.count(channel))
        log.run.lock_events.push_back({channel, j.value("time", ""), j.value("elapsed_s", 0.0), word});
    } else if (record == "reading") {
      for (const json& c : j.value("channels", json::array())) {
        store::BerSample s;
        s.channel = c.value("channel", 0);
        seen.insert(s.channel);
        s.taken_at = j.value("time", "");
        s.elapsed_s = j.value("elapsed_s", 0.0);
        s.locked = c.value("locked", false);
        // A null, negative or fractional count is read as 0.
        s.errors = c["errors"].is_number_unsigned() ? c["errors"].get<uint64_t>() : 0;
        s.bits = c["bits"].is_number() ? c["bits"].get<double>() : 0;
        s.ber = number_or_nan(c.value("ber", json()));
        s.interval_errors = c.contains("interval_errors") && c["interval_errors"].is_number_unsigned()
                                ? c["interval_errors"].get<uint64_t>() : 0;
        // fmax returns the number when its other argument is NaN, so a null interval becomes 0, as
        // does a negative one.
        s.interval_bits = c.contains("interval_bits") ? std::fmax(0.0, number_or_nan(c["interval_bits"])) : 0;
        if (std::isnan(s.interval_bits)) s.interval_bits = 0;
        log.run.ber.push_back(s);
        const json v = c.value("verdict", json());
        // Each reading overwrites the one before, so the channel's last verdict remains.
        log.verdicts[s.channel] = v.is_string() ? v.get<std::string>() : "";
      }
    } else if (record == "end") {
      // A log without this record, as from a killed run, leaves ended and the outcome fields as
      // they were.
      log.ended = true;
      log.interrupted = j.value("interrupted", false);
      log.decided = j.value("decided", false);
      const json f = j.value("failure", json());
      log.failure = f.is_string() ? f.get<std::string>() : "";
      log.run.session.stopped_at = j.value("time", "");
    }
  }
  if (!header) not_a_log(log, 0, "it holds no header line");
}

std::vector<std::string> split(const std::string& text, char by) {
  std::vector<std::string> out;
  std::string part;
  std::istringstream in(text);
  while (std::getline(in, part, by)) out.push_back(part);
  // getline yields no cell after a final separator. "a,b," must give three cells, or a row with an
  // empty last column would fail the count against the header.
  if (!text.empty() && text.back() == by) out.push_back("");
  return out;
}

// Lines starting with # carry the run's details, the first other line names the columns, and the
// rest are rows. Columns are found by name, so their order is free and those not required may be
// absent.
void read_csv(SoakLog& log, const std::vector<std::string>& lines) {
  log.format = "csv";
  std::map<std::string, std::size_t> column;
  std::vector<std::string> names;
  store::Instrument inst;
  bool have_instrument = false;
  std::set<int> seen;  // channels with a row so far
  for (std::size_t k = 0; k < lines.size(); ++k) {
    std::string text = lines[k];
    // Strips the carriage return of a file with Windows line ends, which would otherwise stick to
    // the last cell.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) continue;
    if (text[0] == '#') {
      // "# instrument 127.0.0.5:6653, board type T, board serial S"
      unsigned serial = 0;
      int type = 0;
      char address[64] = "";
      // The width 63 leaves room for the terminator in address. All three values must match before
      // the instrument is taken.
      if (std::sscanf(text.c_str(), "# instrument %63[^,], board type %d, board serial %u", address, &type, &serial) == 3) {
        inst.address = address, inst.board_type = type, inst.board_serial = serial;
        have_instrument = true;
      }
      const auto started = text.find("started ");
      if (started != std::string::npos) log.run.session.started_at = text.substr(started + 8);
      const auto interval = text.find("; interval ");
      // 11 is the length of "; interval "; strtod stops at the unit or other text behind the
      // number.
      if (interval != std::string::npos) log.interval_s = std::strtod(text.c_str() + interval + 11, nullptr);
      double limit = 0, confidence = 0;
      if (std::sscanf(text.c_str(), "# claim BER <= %lf at %lf confidence", &limit, &confidence) == 2)
        log.ber_limit = limit, log.confidence = confidence;
      continue;
    }
    const auto cells = split(text, ',');
    if (names.empty()) {
      names = cells;
      for (std::size_t c = 0; c < cells.size(); ++c) column[cells[c]] = c;
      for (const char* need : {"elapsed_s", "channel", "locked", "errors", "bits", "ber"})
        if (!column.count(need)) not_a_log(log, k + 1, std::string("its header row has no ") + need + " column");
      continue;
    }
    // A row cut off before its last separator has too few cells; that is accepted on the last line
    // only.
    if (cells.size() != names.size()) {
      if (k + 1 == lines.size()) {
        log.truncated_last_line = true;
        break;
      }
      not_a_log(log, k + 1, std::to_string(cells.size()) + " cells where the header names " + std::to_string(names.size()));
    }
    // An absent column reads as an empty cell, which num turns into NaN.
    auto cell = [&](const char* name) -> std::string {
      const auto c = column.find(name);
      return c == column.end() ? std::string() : cells[c->second];
    };
    auto num = [&](const char* name) {
      const std::string v = cell(name);
      char* end = nullptr;
      const double d = std::strtod(v.c_str(), &end);
      // The whole cell must be a number: "12" gives 12, while "12x" and "" give NaN.
      return v.empty() || *end != '\0' ? NAN : d;
    };
    store::BerSample s;
    s.taken_at = cell("time");
    s.elapsed_s = num("elapsed_s");
    const double ch = num("channel");
    if (std::isnan(ch) || std::isnan(s.elapsed_s)) not_a_log(log, k + 1, "a row without its channel or elapsed time");
    s.channel = static_cast<int>(ch);
    const std::string locked = cell("locked");
    if (locked != "true" && locked != "false") not_a_log(log, k + 1, "locked is '" + locked + "', not true or false");
    s.locked = locked == "true";
    const double errors = num("errors"), bits = num("bits");
    // Converting NaN or infinity to an integer is undefined, so such cells become 0 first.
    s.errors = std::isfinite(errors) ? static_cast<uint64_t>(errors) : 0;
    s.bits = std::isfinite(bits) ? bits : 0;
    s.ber = num("ber");
    const double ie = num("interval_errors"), ib = num("interval_bits");
    s.interval_errors = std::isfinite(ie) ? static_cast<uint64_t>(ie) : 0;
    s.interval_bits = std::isfinite(ib) ? ib : 0;
    log.run.ber.push_back(s);
    log.verdicts[s.channel] = cell("verdict");
    // A lock change between two readings (not a channel unlocked at its first reading).
    const std::string word = lock_event_word(cell("event"));
    // insert reports false for a channel already seen. If channel 2 has lock_lost in its first row
    // and lock_regained in its second, only the second is recorded.
    if (!word.empty() && !seen.insert(s.channel).second)
      log.run.lock_events.push_back({s.channel, s.taken_at, s.elapsed_s, word});
    // Needed because the test above skips its insert when the row has no lock event.
    seen.insert(s.channel);
  }
  if (names.empty()) not_a_log(log, 0, "it has no header row");
  if (have_instrument) log.run.session.instrument = inst;
}

}  // namespace

SoakLog read_soak_log(const std::string& path) {
  SoakLog log;
  log.path = path;
  std::ifstream in(path);
  if (!in) usage_error("cannot read " + path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  log.run.session.command = "ber";
  std::size_t first = 0;
  while (first < lines.size() && lines[first].find_first_not_of(" \t\r") == std::string::npos) ++first;
  if (first == lines.size()) not_a_log(log, 0, "it is empty");
  // The line has a character other than blanks, so index 0 exists. An indented first line is not
  // recognised as either format.
  const char c = lines[first][0];
  if (c == '{')
    read_json_lines(log, lines);
  else if (c == '#' || lines[first].rfind("time,", 0) == 0)
    read_csv(log, lines);
  else
    not_a_log(log, first + 1, "a text table; write soak logs with --csv or --json to draw them again");
  if (log.run.ber.empty()) not_a_log(log, 0, "it holds no reading");
  return log;
}

}  // namespace bkcli
