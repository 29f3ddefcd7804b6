// bertkit report: runs of the measurement record as one document to hand over: a
// self-contained HTML file (inline SVG, nothing fetched), or a PDF made with rsvg-convert.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "commands/commands.h"
#include "bertkit/bertkit_ext.h"
#include "errors.h"
#include "store/replay.h"

// Loads the chosen runs from the record and renders them as one HTML document or, when the output
// name ends in .pdf, as SVG pages that an external converter joins. Both renderers take their
// content from metadata, verdict_lines, settings_table and figures_of, so a change in one of those
// shows in both formats. These helpers return plain text; escape() is applied where the text
// enters markup, while a figure's SVG goes in as it is. environ is declared because write_pdf
// passes it on to the converter's process.
extern char** environ;

namespace bkcli {
namespace {

struct ReportOptions {
  std::string store, output, title = "bertkit measurement report";
  std::vector<std::string> runs;
};

// Replaces the characters that matter in markup text and in double-quoted attributes. The single
// quote is left alone, so the result does not belong in a single-quoted attribute. Each input
// character is looked at once, so the & of a replacement is not escaped again: "a<b" gives
// "a&lt;b".
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string value_text(const store::Setting& s) {
  // Text takes precedence over the number; a NaN value means there is none and shows as a dash.
  if (!s.text.empty()) return s.text;
  return std::isnan(s.value) ? "—" : format_exact(s.value);
}

// What a run's first page says: lines of "name: value".
Fields metadata(const store::Run& r) {
  const auto& s = r.session;
  // The exit code is tested for presence, not for its value, so an exit code of 0 is printed too.
  Fields f{{"command", s.command + " " + s.arguments},
           {"instrument", instrument_text(s)},
           {"started", s.started_at},
           {"stopped", s.stopped_at.empty() ? "— (still running, or stopped without a word)" : s.stopped_at},
           {"status", s.status + (s.exit_code ? " (exit code " + std::to_string(*s.exit_code) + ")" : "")},
           {"station", s.station},
           {"DUT", s.dut.empty() ? "—" : s.dut},
           {"host", s.host},
           {"bertkit", s.bertkit_version + ", library " + format_fixed(s.library_revision, 0)}};
  if (s.instrument)
    f.push_back({"board", std::to_string(s.instrument->board_type) + " (" + s.instrument->board_name +
                              "), serial number " + format_hex(s.instrument->serial_number, 16) +
                              ", firmware " + format_fixed(s.instrument->firmware_revision, 1) +
                              ", revisions " + s.instrument->revisions});
  for (const auto& m : r.modules)
    f.push_back({"module, port " + std::to_string(m.port),
                 m.type + ": " + m.vendor + " " + m.part_number + ", serial " + m.serial_number});
  return f;
}

// Settings as a table: one row per setting, one column per channel (and the board's).
std::vector<std::vector<std::string>> settings_table(const store::Run& r) {
  // The set keeps the columns sorted, and a negative number stands for the board itself, so that
  // column comes first: settings for channels 1, -1 and 0 give the heads board, ch 0, ch 1.
  std::set<int> channels;
  std::map<std::string, std::map<int, std::string>> by_name;
  // by_name sorts by name; this list remembers the order in which the names first appeared, and
  // the rows follow it.
  std::vector<std::string> order;
  for (const auto& s : r.session.settings) {
    channels.insert(s.channel);
    if (!by_name.count(s.name)) order.push_back(s.name);
    // A later entry for the same name and channel replaces the earlier one.
    by_name[s.name][s.channel] = value_text(s) + (s.source == "command" ? " (asked)" : "");
  }
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> head{"setting"};
  for (int ch : channels) head.push_back(ch < 0 ? "board" : "ch " + std::to_string(ch));
  // Row 0 is the head and is there even when the run has no settings, which is why the callers
  // test for size() > 1.
  rows.push_back(head);
  for (const auto& name : order) {
    std::vector<std::string> row{name};
    for (int ch : channels) {
      auto it = by_name[name].find(ch);
      // A channel without this setting gets an empty cell, so every row is as long as the head.
      // pages() relies on that when it pairs table[0][c] with table[i][c].
      row.push_back(it == by_name[name].end() ? "" : it->second);
    }
    rows.push_back(row);
  }
  return rows;
}

// Gives one line per verdict, then one for each eye mask and jitter tolerance that has a result.
// Each line starts with PASS or FAIL; html() chooses the colour from that prefix, so it has to
// stay in front.
std::vector<std::string> verdict_lines(const store::Run& r) {
  std::vector<std::string> out;
  for (const auto& v : r.verdicts) {
    std::string l = std::string(v.pass ? "PASS" : "FAIL") + "  " + v.quantity +
                    (v.channel >= 0 ? " of channel " + std::to_string(v.channel) : "") + ": limit " +
                    format_exact(v.limit) + " " + v.unit;
    if (std::isfinite(v.measured)) l += ", measured " + format_exact(v.measured);
    // Measured value, bound and confidence are optional, and a non-finite number marks one that is
    // missing. A confidence of 0.95 is printed as "at 95 % confidence".
    if (std::isfinite(v.bound))
      l += ", upper bound " + format_exact(v.bound) +
           (std::isfinite(v.confidence) ? " at " + format_fixed(v.confidence * 100, 0) + " % confidence" : "");
    if (v.bits > 0) l += " (" + format_count(static_cast<uint64_t>(v.errors)) + " errors in " + format_bits(v.bits) + " bits)";
    if (!v.note.empty()) l += "; " + v.note;
    out.push_back(l);
  }
  // An eye may have no mask, or a mask without a result; neither adds a line. The condition tests
  // whether pass is present, and *e.mask->pass is the result itself. The jitter tolerances below
  // work the same way.
  for (const auto& e : r.eyes)
    if (e.mask && e.mask->pass)
      out.push_back(std::string(*e.mask->pass ? "PASS" : "FAIL") + "  mask of channel " + std::to_string(e.channel) +
                    ": " + std::to_string(e.mask->violations) + " violations");
  for (const auto& j : r.jtol)
    if (j.pass)
      out.push_back(std::string(*j.pass ? "PASS" : "FAIL") + "  jitter tolerance of channel " +
                    std::to_string(j.channel) + " against " + (j.mask_name.empty() ? "its mask" : j.mask_name));
  return out;
}

// Drops what precedes the <svg tag, such as an XML declaration, which may not stand in the middle
// of another document. Text without the tag comes back unchanged.
std::string inline_svg(const std::string& doc) {
  const auto at = doc.find("<svg");
  return at == std::string::npos ? doc : doc.substr(at);
}

std::string html(const ReportOptions& o, const std::vector<store::Run>& runs) {
  std::string h = "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">\n<title>" + escape(o.title) +
                  "</title>\n<style>\nbody{font-family:sans-serif;margin:2em;max-width:1000px}\n"
                  "table{border-collapse:collapse;margin:0.5em 0}td,th{border:1px solid #bbb;padding:2px 8px;"
                  "text-align:left;font-size:90%}\nfigure{margin:1em 0;page-break-inside:avoid}"
                  "figcaption{font-size:90%}\n.pass{color:#080}.fail{color:#b00;font-weight:bold}\n"
                  "svg{max-width:100%;height:auto}\n</style></head><body>\n<h1>" + escape(o.title) + "</h1>\n";
  h += "<p>Made " + escape(store::now_utc()) + " by bertkit " + escape(bertkit_version()) + " from " +
       std::to_string(runs.size()) + (runs.size() == 1 ? " run" : " runs") + ".</p>\n";
  for (const auto& r : runs) {
    h += "<section>\n<h2>Run " + std::to_string(r.session.id) + ": " + escape(r.session.command) + " on " +
         escape(instrument_text(r.session)) + "</h2>\n<table>\n";
    for (const auto& [k, v] : metadata(r)) h += "<tr><th>" + escape(k) + "</th><td>" + escape(v) + "</td></tr>\n";
    h += "</table>\n";
    const auto verdicts = verdict_lines(r);
    h += "<h3>Verdicts</h3>\n";
    if (verdicts.empty()) h += "<p>No limits were set for this run.</p>\n";
    // rfind with position 0 looks at the start only, so this is a test for the prefix set by
    // verdict_lines.
    for (const auto& v : verdicts)
      h += "<p class=\"" + std::string(v.rfind("PASS", 0) == 0 ? "pass" : "fail") + "\">" + escape(v) + "</p>\n";
    const auto table = settings_table(r);
    if (table.size() > 1) {
      h += "<h3>Settings</h3>\n<table>\n";
      for (std::size_t i = 0; i < table.size(); ++i) {
        h += "<tr>";
        for (const auto& c : table[i]) h += (i == 0 ? "<th>" : "<td>") + escape(c) + (i == 0 ? "</th>" : "</td>");
        h += "</tr>\n";
      }
      h += "</table>\n";
    }
    for (const auto& f : figures_of(r, true)) {
      // The SVG is markup and must not be escaped; the title and the captions are text and must
      // be.
      h += "<figure>\n<h3>" + escape(f.title) + "</h3>\n" + inline_svg(f.svg) + "<figcaption>\n";
      for (const auto& c : f.caption) h += escape(c) + "<br>\n";
      h += "</figcaption>\n</figure>\n";
    }
    h += "</section>\n";
  }
  return h + "</body></html>\n";
}

// ---- PDF: one SVG page per part, joined by rsvg-convert ---------------------------------

constexpr int kPageW = 794, kPageH = 1123;  // A4 at 96 dpi

// Breaks at the last space at or before width, and drops that space. With width 7, "aaa bbb ccc"
// has a space at index 7, so it becomes "aaa bbb" and "ccc". The width counts bytes, so a
// character of several bytes counts more than once.
std::vector<std::string> wrapped(const std::string& s, std::size_t width = 105) {
  std::vector<std::string> out;
  std::string rest = s;
  while (rest.size() > width) {
    auto cut = rest.rfind(' ', width);
    // Without a usable space the text is cut hard at width. This also keeps cut above 0, so each
    // pass shortens rest and the loop ends.
    if (cut == std::string::npos || cut == 0) cut = width;
    out.push_back(rest.substr(0, cut));
    rest = rest.substr(cut + (rest[cut] == ' ' ? 1 : 0));
  }
  // Empty text still yields one empty line, which takes up a row on the page.
  out.push_back(rest);
  return out;
}

// One page filled from top to bottom: y_ is how far down it is used, and body_ holds the SVG
// elements so far. line, gap and plot only move y_ down and never start a new page; that is up to
// the caller, who can ask full() first.
class Page {
 public:
  void line(const std::string& text, int size = 11, bool bold = false) {
    for (const auto& l : wrapped(text, size > 12 ? 70 : 105)) {
      // The y of an SVG text is its baseline, so the position moves before the text is drawn: on a
      // fresh page a line of size 11 lands at 30 + 16 = 46.
      y_ += size + 5;
      body_ += "<text x=\"40\" y=\"" + std::to_string(y_) + "\" font-size=\"" + std::to_string(size) + "\"" +
               (bold ? " font-weight=\"bold\"" : "") + ">" + escape(l) + "</text>\n";
    }
  }
  void gap(int px) { y_ += px; }
  void plot(const std::string& doc) {
    std::string s = inline_svg(doc);
    // Needs text that begins with "<svg": those four characters are replaced by the same tag plus
    // a position, which places the figure as a nested SVG below what is already drawn.
    s.replace(0, 4, "<svg x=\"17\" y=\"" + std::to_string(y_ + 8) + "\"");
    body_ += s + "\n";
    // A figure is booked at 520 pixels of height plus the margin of 8, whatever its SVG says, and
    // the captions start below that.
    y_ += 8 + 520;
  }
  // The lowest 40 pixels stay free: full(20) becomes true once y_ is above 1123 - 40 - 20 = 1063.
  bool full(int more) const { return y_ + more > kPageH - 40; }
  std::string text() const {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
           std::to_string(kPageW) + "\" height=\"" + std::to_string(kPageH) + "\" font-family=\"sans-serif\">\n"
           "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n" + body_ + "</svg>\n";
  }

 private:
  int y_ = 30;
  std::string body_;
};

// Every run starts on a new page and every figure gets one to itself. Only the list of settings is
// carried over to further pages.
std::vector<std::string> pages(const ReportOptions& o, const std::vector<store::Run>& runs) {
  std::vector<std::string> out;
  for (const auto& r : runs) {
    Page p;
    p.line(o.title, 16, true);
    p.line("Run " + std::to_string(r.session.id) + ": " + r.session.command + " on " + instrument_text(r.session), 14, true);
    p.gap(6);
    for (const auto& [k, v] : metadata(r)) p.line(k + ": " + v);
    p.gap(8);
    p.line("Verdicts", 12, true);
    const auto verdicts = verdict_lines(r);
    if (verdicts.empty()) p.line("No limits were set for this run.");
    for (const auto& v : verdicts) p.line(v);
    const auto table = settings_table(r);
    if (table.size() > 1) {
      p.gap(8);
      p.line("Settings", 12, true);
      // Row 0 holds the column heads, so the settings start at 1. A row turns into a line such as
      // "name: ch 0 5; ch 1 7;", with empty cells left out.
      for (std::size_t i = 1; i < table.size(); ++i) {
        std::string l = table[i][0] + ":";
        for (std::size_t c = 1; c < table[i].size(); ++c)
          if (!table[i][c].empty()) l += " " + table[0][c] + " " + table[i][c] + ";";
        // Asked before the line is drawn: the full page is stored, and the fresh one starts again
        // at the top.
        if (p.full(20)) {
          out.push_back(p.text());
          p = Page();
        }
        p.line(l, 9);
      }
    }
    out.push_back(p.text());
    for (const auto& f : figures_of(r, true)) {
      Page fp;
      fp.line("Run " + std::to_string(r.session.id) + ": " + f.title, 14, true);
      fp.plot(f.svg);
      for (const auto& c : f.caption) fp.line(c);
      out.push_back(fp.text());
    }
  }
  return out;
}

void write_pdf(const ReportOptions& o, const std::vector<store::Run>& runs) {
  // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
  // pointer to a literal.
  char dir[] = "/tmp/bertkit-report-XXXXXX";
  if (::mkdtemp(dir) == nullptr) operation_failed("cannot make a temporary directory for the PDF's pages");
  std::vector<std::string> args{"rsvg-convert", "-f", "pdf", "-o", o.output};
  const auto all = pages(o, runs);
  for (std::size_t i = 0; i < all.size(); ++i) {
    // Counting from 1000 keeps the names equally long; the order of the pages in the PDF comes
    // from the order of args.
    const std::string path = std::string(dir) + "/page-" + std::to_string(1000 + i) + ".svg";
    // The stream is a temporary and closes at the end of the statement, so the page is written out
    // before the converter starts.
    std::ofstream(path) << all[i];
    args.push_back(path);
  }
  std::vector<char*> argv;
  // These pointers lead into the strings of args, so args must not change between here and the
  // spawn. The list has to end with a null pointer.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  int status = -1;
  const bool spawned = posix_spawnp(&pid, "rsvg-convert", nullptr, nullptr, argv.data(), environ) == 0;
  if (spawned) ::waitpid(pid, &status, 0);
  std::error_code ec;
  // The pages are removed before either failure is reported, because operation_failed does not
  // come back here. The error_code form keeps a failed removal from throwing.
  std::filesystem::remove_all(dir, ec);
  if (!spawned)
    operation_failed("making a PDF needs rsvg-convert (Debian package librsvg2-bin); an .html report needs nothing");
  // A converter killed by a signal has no exit status, so WIFEXITED is asked before WEXITSTATUS.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) operation_failed("rsvg-convert could not make " + o.output);
}

int run(const ReportOptions& o) {
  auto store = open_store_for_reading(o.store);
  std::vector<store::Run> runs;
  // All runs are loaded before any output is written, so a run that cannot be loaded leaves an
  // existing report untouched.
  for (const auto& text : o.runs) runs.push_back(store->load(run_number(*store, text)));
  // The ending is compared case by case and needs a name in front of it: "a.pdf" gives a PDF,
  // while "a.PDF" and a bare ".pdf" give HTML.
  const bool pdf = o.output.size() > 4 && o.output.compare(o.output.size() - 4, 4, ".pdf") == 0;
  if (pdf) {
    write_pdf(o, runs);
  } else if (!svg::write_file(o.output, html(o, runs))) {
    operation_failed("cannot write " + o.output);
  }
  std::printf("report of %zu run%s written to %s\n", runs.size(), runs.size() == 1 ? "" : "s", o.output.c_str());
  return kExitOk;
}

}  // namespace

Command add_report_command(CLI::App& app) {
  auto o = std::make_shared<ReportOptions>();
  auto* cmd = app.add_subcommand(
      "report", "runs of the measurement record as one HTML file (inline SVG, nothing fetched) or a PDF");
  cmd->add_option("runs", o->runs, "the runs' numbers, or last")->required();
  cmd->add_option("-o,--output", o->output, "report.html, or report.pdf (made with rsvg-convert)")->required();
  add_store_read_option(cmd, o->store);
  cmd->add_option("--title", o->title, "the report's title")->capture_default_str();
  cmd->footer(std::string("Each run gets its metadata (instrument, station, DUT, times, exit code), its\n"
                          "verdicts with their limits, its settings, and every plot annotated: the eye's\n"
                          "opening at its threshold and the mask, the bathtub's RJ, DJ, TJ and the target\n"
                          "BER, the BER trend with its lock losses.\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
