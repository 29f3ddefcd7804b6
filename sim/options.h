// The simulator's command-line options, one set for `bertsim` and `bertkit sim` (and the
// instrument part of it for `bertkit demo`): how they are declared, checked before
// anything starts, and turned into a simulated instrument.
//
// Adding an option: a field in SimOptions, its declaration in add_options(), its check in
// check_options() and its effect in make_instrument() (sim/options.cpp), each in the
// block of its area.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/firmware/firmware.h"
#include "sim/runner.h"
#include "sim/physics/signal_options.h"

namespace bertsim {

// Exit codes of bertsim and `bertkit sim` (the same numbers as every bertkit command).
enum SimExit : int {
  kSimExitOk = 0,
  kSimExitFailed = 1,       // the board memory could not be saved on exit
  kSimExitUsage = 2,        // a bad option or value, checked before anything starts
  kSimExitCannotStart = 4,  // the listening address cannot be used
};

// A bad option: the sentence says what is wrong ("--line-rate wants ... not '-1'").
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct SimOptions {
  // Where it serves (bertsim and `bertkit sim`; the demo picks its own loopback address).
  std::string listen = "127.0.0.1";
  int port = 6653;
  bool quiet = false;  // print nothing but errors
  bool json = false;   // every event as one JSON object on its own line
  // The wire: the reply lengths (sim/wire/dialect.h) and the connections served at once.
  std::string reply_lengths = "register=3,memory=128,module=exact";
  int max_connections = 64;

  // The board.
  int board_type = 5163;
  std::string memory_file;             // loaded at start when it exists, saved on exit
  std::vector<std::string> registers;  // "ADDR=VALUE": a register of target 0
  std::vector<int> sub_boards;         // targets with a sub-board fitted
  std::string line_rate;               // stored line rate of every channel, Gbit/s
  std::string serial;                  // 32-bit board serial number
  std::string firmware;                // firmware revision x 10 (register 9)

  // BER: "RATIO" (every channel) or "CH=RATIO", applied in order, then error_ratios
  // (which a program sets directly).
  std::vector<std::string> error_ratio_texts;
  std::vector<ErrorRatio> error_ratios;

  // Modules: the ports with a plugged module of each kind.
  std::vector<int> qsfp, qsfpdd, sfp;
  bool xfp = false;

  // Signal physics: the links' jitter, noise and amplitude; how scan counts are drawn.
  SignalOptions signal;
  // Clocking: a directory to write the simulator's clock-profile images into at start.
  std::string write_profiles;
  // Settings: print every channel's link state when a connection closes and at stop.
  bool link_state = false;
  // Power-up: empty (bertsim) leaves every generator and receiver off; a pattern code
  // switches every channel on with it, as a board that restored stored settings; "none"
  // is the same as empty. Only `bertkit sim` declares it (add_power_up_option).
  std::string power_up_pattern;
};

enum class OptionScope {
  Server,     // bertsim and `bertkit sim`: everything
  InProcess,  // `bertkit demo`: the instrument, not where it serves
};

// Declares the options on `app`.
void add_options(CLI::App* app, SimOptions& o, OptionScope scope);

// `bertkit sim` only: --pattern CODE|none (default `o.power_up_pattern`) and --no-pattern.
void add_power_up_option(CLI::App* app, SimOptions& o);
// The pattern code every channel powers up with, or -1 (channels off). Checked text.
int power_up_pattern(const SimOptions& o);
// "channels 0 to 3 power up sending and checking pattern 3 ...", or "" (channels off).
std::string power_up_text(const SimOptions& o);

// Checks every option before anything starts; throws OptionError naming what is wrong.
void check_options(const SimOptions& o);

// The channels of a board type as the simulated board reports them (the most a
// revision-dependent board can have), and its variant word ("8W", or "").
int board_channels(int board_type);
const char* board_variant(int board_type);
bool known_board(int board_type);
// "8W board, 4 channels", "16-channel board", "unknown board type (4 channels assumed)".
std::string board_description(int board_type);
// "QSFP-DD in port 1, SFP+ in port 2", or "no modules".
std::string modules_text(const SimOptions& o);

// The error ratios the texts give (checked).
std::vector<ErrorRatio> parse_error_ratios(const SimOptions& o);

// The simulated instrument the options describe: board profile, plugged modules, error
// ratios and board memory. Checks the options first (OptionError).
std::shared_ptr<Firmware> make_instrument(const SimOptions& o);

// What a command-line parse error means, in the program's words: "unknown option
// --hots", "unknown command 'frobnicate'", "--board wants a value".
std::string parse_error_text(const CLI::App& app, const CLI::ParseError& e,
                             const std::vector<std::string>& args);

// Serves in the foreground until SIGINT or SIGTERM: one line per event on stdout
// (JSON lines with --json), failures as "<program>: sentence" on stderr. Returns the
// exit code.
int serve_foreground(const SimOptions& o, const std::string& program);

}  // namespace bertsim
