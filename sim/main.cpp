// bertsim: the instrument simulator as a standalone TCP server.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <string>
#include <vector>

#include "sim/runner.h"

namespace {

// "A=V": register A of target 0 holds V (decimal or 0x hexadecimal).
bool parse_register(const std::string& text, int* address, uint16_t* value) {
  auto eq = text.find('=');
  if (eq == std::string::npos) return false;
  try {
    std::size_t used = 0;
    int a = std::stoi(text.substr(0, eq), &used, 0);
    if (used != eq || a < 0 || a > 2047) return false;
    std::string v = text.substr(eq + 1);
    unsigned long n = std::stoul(v, &used, 0);
    if (used != v.size() || n > 0xFFFF) return false;
    *address = a;
    *value = static_cast<uint16_t>(n);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"bertsim: a simulated bit-error-rate test instrument on TCP port 6653"};
  bertsim::RunOptions o;
  uint16_t board = o.profile.board_type;
  std::vector<std::string> registers;
  std::vector<int> sub_boards;
  double line_rate = 0.0;
  uint32_t serial = 0;
  int firmware = -1;
  app.add_option("--listen", o.listen, "IPv4 address to listen on")->capture_default_str();
  app.add_option("--port", o.port, "TCP port")->capture_default_str()->check(CLI::Range(1, 65535));
  app.add_option("--board", board, "board-type code the board reports (register 20)")->capture_default_str();
  app.add_option("--memory", o.memory_file, "board-memory file: loaded at start when present, saved on exit");
  app.add_option("--register", registers, "ADDR=VALUE: a register of target 0 (revision registers 14, 30-34, 38, 57 ...)");
  app.add_option("--sub-board", sub_boards, "target with a sub-board fitted (repeatable)")->check(CLI::Range(0, 15));
  app.add_option("--line-rate", line_rate, "stored line rate of every channel, Gbit/s");
  app.add_option("--serial", serial, "32-bit board serial number");
  app.add_option("--firmware", firmware, "firmware revision x 10 (register 9)")->check(CLI::Range(0, 65535));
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

  o.profile = bertsim::profile_for(board);
  for (const auto& r : registers) {
    int address = 0;
    uint16_t value = 0;
    if (!parse_register(r, &address, &value)) {
      std::fprintf(stderr, "bertsim: --register wants ADDR=VALUE with ADDR 0..2047 and VALUE 0..65535, not '%s'\n", r.c_str());
      return 2;
    }
    o.profile.board_registers[address] = value;
  }
  for (int t : sub_boards) o.profile.sub_boards.insert(t);
  if (line_rate > 0.0) o.profile.line_rate = line_rate;
  if (app.count("--serial") != 0) o.profile.serial = serial;
  if (firmware >= 0) o.profile.firmware_revision_x10 = static_cast<uint16_t>(firmware);
  for (const auto& s : ratios) {
    bertsim::ErrorRatio r;
    if (bertsim::parse_error_ratio(s, &r)) o.error_ratios.push_back(r);
  }
  return bertsim::run_foreground(o);
}
