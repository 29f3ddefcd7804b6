// bertsim: the instrument simulator as a standalone TCP server.
#include <CLI/CLI.hpp>

#include "sim/runner.h"

int main(int argc, char** argv) {
  CLI::App app{"bertsim: a simulated bit-error-rate test instrument on TCP port 6653"};
  bertsim::RunOptions o;
  app.add_option("--listen", o.listen, "IPv4 address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "TCP port")->capture_default_str();
  app.add_option("--board", o.profile.board_type, "board-type code the board reports")->capture_default_str();
  app.add_option("--memory", o.memory_file, "board-memory file: loaded at start, saved on exit");
  app.add_flag("--quiet", o.quiet, "print nothing but errors");
  std::vector<std::string> ratios;
  app.add_option("--error-ratio", ratios,
                 "errors per bit a locked receiver counts: CH=RATIO for channel CH, RATIO for "
                 "every channel; repeatable, later ones win")
      ->check(CLI::Validator(
          [](std::string& s) {
            bertsim::ErrorRatio r;
            return bertsim::parse_error_ratio(s, &r) ? std::string()
                                                     : "expected CH=RATIO or RATIO, RATIO in 0..1";
          },
          "CH=RATIO"));
  CLI11_PARSE(app, argc, argv);
  for (const auto& s : ratios) {
    bertsim::ErrorRatio r;
    if (bertsim::parse_error_ratio(s, &r)) o.error_ratios.push_back(r);
  }
  return bertsim::run_foreground(o);
}
