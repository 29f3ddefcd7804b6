// bertkit rate: sets the line rate through the function that serves the connected board
// type, and shows what the library then holds.
#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "commands/commands.h"
#include "errors.h"
#include "render/output.h"
#include "run/rate_setter.h"
#include "session.h"

namespace bkcli {
namespace {

// Turns the text of the command line into one rate request, hands it to set_line_rate and prints
// the rates session_line_rates returns afterwards. Options stay text until run() parses them:
// checks that need no board come before the Session is made, checks that depend on the board type
// come after it, and the rate is set once both have passed. add_rate_command registers the options
// and returns a callback that shares ownership of them, because parsing fills them in after that
// function has returned.
struct RateOptions {
  CommonOptions common;
  std::vector<std::string> rates;  // RATE, or RATE1 RATE2 for the two-rate boards
  std::string pair = "all";
  std::string source = "0";
  std::string ppm;
  std::string profiles;
};

double parse_rate(const std::string& text) {
  char* end = nullptr;
  const double r = std::strtod(text.c_str(), &end);
  // The whole text has to be a number: "25.78G" leaves end on the G and is refused. Empty text
  // needs its own test, since strtod then stops at the terminator just as it does after a good
  // number. The accepted range is above 0 up to and including 1000, and isfinite turns away "nan"
  // and "inf".
  if (text.empty() || *end != '\0' || !std::isfinite(r) || r <= 0.0 || r > 1000.0)
    usage_error("RATE wants a line rate in Gbit/s above 0, such as 25.78125, not '" + text + "'");
  return r;
}

std::string rate_text(double r) {
  char buf[32];
  // Ten significant digits without trailing zeros: 25.78125 stays 25.78125 and 10.0 prints as 10.
  std::snprintf(buf, sizeof buf, "%.10g", r);
  return buf;
}

int run(const RateOptions& o) {
  RateRequest req;
  req.rate1 = parse_rate(o.rates.at(0));
  // With one RATE the second rate repeats the first, so req.rate2 is set either way. Whether the
  // user gave two is judged from rates.size() in the rest of the function.
  req.rate2 = o.rates.size() > 1 ? parse_rate(o.rates[1]) : req.rate1;
  req.source = static_cast<int>(parse_integer(o.source, "--source", 0, 15));
  // With "all", req.pair keeps the default that RateRequest gives it.
  if (o.pair != "all") req.pair = static_cast<int>(parse_integer(o.pair, "--channel-pair", 0, 1));
  if (!o.ppm.empty()) {
    char* end = nullptr;
    req.ppm = std::strtod(o.ppm.c_str(), &end);
    if (*end != '\0' || !std::isfinite(req.ppm) || std::fabs(req.ppm) > 1000.0)
      usage_error("--ppm wants an offset from -1000 to 1000 ppm, not '" + o.ppm + "'");
  }
  Progress progress;
  Session session(o.common.host, o.common.timeout_s, progress);
  const int board = session.board_type();
  // The board type is known only once the session is open, so this and the next checks cannot move
  // up. They must stay ahead of set_line_rate, so that a refused combination changes no rate.
  if (o.rates.size() > 1 && !session.board().second_rate)
    usage_error("board type " + std::to_string(board) + " takes one RATE; a second is for 5388, 5816 and 5853");
  if (o.pair != "all" && !session.board().channel_pairs)
    usage_error("--channel-pair applies to board types 5816 and 5853, not to " + std::to_string(board));
  // The directory is passed on with a closing slash: "clk" becomes "clk/", while "clk/" stays as
  // it is. back() is legal because empty text was ruled out first.
  if (!o.profiles.empty()) req.profiles = o.profiles.back() == '/' ? o.profiles : o.profiles + "/";
  if (!o.ppm.empty() && !planner_board(session))
    usage_error("--ppm applies to the boards whose clock the library plans (5413, 5546, 5661), not to board type " +
                std::to_string(session.board_type()));
  progress.show("setting the line rate ...");
  const RateResult result = set_line_rate(session, req);
  progress.clear();
  if (!result.ok) operation_failed(result.failure);

  const std::vector<double> rates = session_line_rates(session);
  if (o.common.json) {
    Json j = new_document("rate");
    j["instrument"] = session.endpoint();
    j["board_type"] = session.board_type();
    j["function"] = result.function;
    j["requested_gbps"] = json_number(req.rate1);
    // The second rate and the offset appear only when they were asked for, so a reader of the JSON
    // must treat both keys as optional.
    if (o.rates.size() > 1) j["requested_second_gbps"] = json_number(req.rate2);
    if (!o.ppm.empty()) j["offset_hz"] = result.offset_hz;
    Json r = Json::array();
    for (double v : rates) r.push_back(json_number(v));
    j["line_rates_gbps"] = r;
    print_json(j);
  } else {
    std::printf("instrument     %s\n", session.endpoint().c_str());
    std::printf("set by         %s\n", result.function.c_str());
    if (!o.ppm.empty()) std::printf("clock offset   %+d Hz (%s ppm)\n", result.offset_hz, o.ppm.c_str());
    bool same = true;
    // The comparison is exact, so rates that differ in the last bit are listed one by one. With an
    // empty list same stays true, which is why front() below is guarded by a test of its own.
    for (double v : rates) same &= v == rates.front();
    std::string line;
    for (std::size_t i = 0; i < rates.size(); ++i) line += (i ? ", " : "") + rate_text(rates[i]);
    if (same && !rates.empty()) line = rate_text(rates.front()) + " Gbit/s on every channel";
    else line += " Gbit/s";
    std::printf("line rate      %s\n", line.c_str());
  }
  return 0;
}

}  // namespace

Command add_rate_command(CLI::App& app) {
  auto o = std::make_shared<RateOptions>();
  auto* cmd = app.add_subcommand(
      "rate", "set the line rate (Gbit/s) through the function that serves the board type");
  add_common_options(cmd, o->common, true);
  cmd->add_option("RATE", o->rates,
                  "line rate in Gbit/s; the two-rate boards (5388, 5816, 5853) take a second "
                  "RATE for their second group of channels")
      ->required()
      ->expected(1, 2);
  cmd->add_option("--channel-pair", o->pair,
                  "5816 and 5853: the channel pair to set, 0 (channels 0-1) or 1 (2-3); default all")
      ->capture_default_str();
  cmd->add_option("--source", o->source, "clock source of the configuration (0..15)")->capture_default_str();
  cmd->add_option("--ppm", o->ppm,
                  "boards whose clock the library plans: offset of the planned clock in ppm (+-1000)");
  cmd->add_option("--profiles", o->profiles,
                  "clock-profile directory (default ./clk/ of the current directory); `bertsim "
                  "--write-profiles DIR` writes simulator images into one");
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
