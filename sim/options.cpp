/*
 * Turns SimOptions into a simulated instrument: it declares the options on a CLI11 app, checks
 * their values and builds a Firmware from them. Numbers and lists of settings mostly stay text in
 * SimOptions; check_options parses them to refuse bad ones, and make_instrument runs it first and
 * then parses the same text again for its effect. Refusals leave through bad() as an OptionError.
 * make_instrument works in a fixed order: the board profile is completed before the firmware is
 * built from it, then come error ratios, modules, signal settings and power-up, with stored board
 * memory last so that it overrides them.
 */
#include "sim/options.h"
#include "sim/wire/dialect.h"

#include "sim/board_profiles.h"

#include <arpa/inet.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>

#include "sim/firmware/channel_model.h"
#include "sim/firmware/clock_model.h"
#include "sim/firmware/instrument.h"
#include "sim/modules/qsfp_model.h"
#include "sim/modules/sfp_model.h"

namespace bertsim {
namespace {

// Null for a code without a table row. Callers turn that into defaults, 4 channels and an empty
// variant, so an unknown board type still yields an instrument.
const BoardRow* find_board(int code) {
  for (const auto& b : board_rows())
    if (b.code == code) return &b;
  return nullptr;
}

// A channel the simulated board has (the channel model keeps 16).
int addressable_channels(int board_type) {
  // Loops and limits over simulated channels use this rather than board_channels, which may exceed
  // what the channel model holds: a row with 32 channels would give 16 here.
  const int n = board_channels(board_type);
  return n < kTargets ? n : kTargets;
}

// Being noreturn, it lets callers go on as if the checked condition holds, with no return after
// the call.
[[noreturn]] void bad(const std::string& sentence) { throw OptionError(sentence); }

// An unsigned integer: decimal, or hexadecimal with 0x.
bool parse_unsigned(const std::string& text, unsigned long long high, unsigned long long* out) {
  // strtoull accepts a sign and would wrap -1 to a huge positive number, so signs are refused
  // before it runs. Empty text is refused too, which make_instrument uses to tell an option that
  // was not given. *out is written only on success.
  if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return false;
  // strtoull sets errno on overflow but does not clear it on success, so an old error would
  // otherwise reject a good number.
  errno = 0;
  char* end = nullptr;
  // Base 0 makes the 0x prefix work, so 0x10 gives 16. It would also read 010 as 8, hence the
  // leading-zero test below.
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || v > high) return false;
  // strtoull takes a leading 0 as octal; the simulator's options are decimal or 0x.
  if (text.size() > 1 && text[0] == '0' && text[1] != 'x' && text[1] != 'X') return false;
  *out = v;
  return true;
}

// "A=V": register A (0..2047) of target 0 holds V (0..65535).
bool parse_register(const std::string& text, int* address, uint16_t* value) {
  // Splits at the first '=', so a second one lands in the value and fails the number test. For
  // example, 30=0x12 gives address 30 and value 18. Neither output is touched unless both halves
  // parse.
  const auto eq = text.find('=');
  unsigned long long a = 0, v = 0;
  if (eq == std::string::npos || !parse_unsigned(text.substr(0, eq), 2047, &a) ||
      !parse_unsigned(text.substr(eq + 1), 0xFFFF, &v))
    return false;
  *address = static_cast<int>(a);
  *value = static_cast<uint16_t>(v);
  return true;
}

// A strict dotted quad: four decimal octets, no leading zeros, nothing else.
bool dotted_quad(const std::string& text) {
  int octets = 0;
  std::size_t i = 0;
  // The bound includes text.size() so that a trailing dot gets one more pass with an empty octet
  // and fails. With a plain less-than, "1.2.3.4." would leave the loop with four octets and be
  // accepted.
  while (i <= text.size()) {
    std::size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    const std::size_t len = j - i;
    // The three-digit limit also keeps std::stoi below from overflowing. A lone 0 passes, while 01
    // does not, since some address parsers read it as octal.
    if (len == 0 || len > 3 || (len > 1 && text[i] == '0')) return false;
    if (std::stoi(text.substr(i, len)) > 255) return false;
    ++octets;
    if (j == text.size()) break;
    if (text[j] != '.') return false;
    i = j + 1;
  }
  // The loop accepts any number of good octets, so 1.2.3 and 1.2.3.4.5 are refused only here.
  return octets == 4;
}

// stat follows symbolic links, so a link to a folder counts as one. Any failure, such as a missing
// path or a denied lookup, reads as no folder.
bool directory_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The QSFP-DD modules of the simulator report lane monitors as a real module does:
// page 01h byte 160 advertises bias, TX power and RX power monitors, and page 11h
// (bank 0) holds them for lanes 1-8.
void fill_cmis_lane_monitors(PluggedModule& m) {
  m.poke(0x01, 0, 160, 0x07);
  auto word = [&](int address, unsigned value) {
    // Words are stored high byte first. Lane 0 TX power, 7900 or 0x1EDC, puts 0x1E at byte 154 and
    // 0xDC at byte 155.
    m.poke(0x11, 0, static_cast<uint8_t>(address), static_cast<uint8_t>(value >> 8));
    m.poke(0x11, 0, static_cast<uint8_t>(address + 1), static_cast<uint8_t>(value & 0xFF));
  };
  // Eight lanes of two bytes fill each 16-byte block exactly: 154-169, 170-185 and 186-201. The
  // step per lane makes every lane read differently, so mixed-up lanes show; lane 7 TX power is
  // 7900 + 280 = 8180, or 0.818 mW.
  for (int lane = 0; lane < 8; ++lane) {
    word(154 + 2 * lane, 7900 + 40 * lane);  // TX power, 0.1 uW: 0.79 mW and up
    word(170 + 2 * lane, 3750 + 25 * lane);  // TX bias, 2 uA: 7.5 mA and up
    word(186 + 2 * lane, 6800 + 30 * lane);  // RX power: 0.68 mW and up
  }
}

void check_ports(const SimOptions& o) {
  // One set serves all three options, so a port is refused both when it is repeated within an
  // option and when two kinds of module claim it. The XFP cage has no port number and takes no
  // part.
  std::set<int> used;
  auto check = [&](const std::vector<int>& ports, const char* option) {
    for (int port : ports) {
      if (port < 0 || port > 15)
        bad(std::string(option) + " wants a port from 0 to 15, not " + std::to_string(port));
      if (!used.insert(port).second)
        bad("port " + std::to_string(port) + " is given more than one module");
    }
  };
  check(o.qsfp, "--qsfp");
  check(o.qsfpdd, "--qsfpdd");
  check(o.sfp, "--sfp");
}

// A file that does not exist yet is accepted, because it is written on exit; its folder must exist
// already, or that save would fail after the whole run.
void check_memory_file(const std::string& path) {
  if (path.empty()) return;
  const auto slash = path.rfind('/');
  // "board.bin" gives ".", "data/board.bin" gives "data", and "/board.bin" needs its own case
  // because the text before its slash is empty.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : path.substr(0, slash));
  if (!directory_exists(folder))
    bad("--memory " + path + ": the folder " + folder + " does not exist");
  if (directory_exists(path)) bad("--memory " + path + " is a folder, not a file");
  if (std::ifstream(path).good()) {
    // The trial load goes into a throwaway Firmware, so a file in the wrong format is refused
    // before an instrument exists.
    Firmware probe;
    if (!probe.load_memory(path)) bad("--memory " + path + " is not a board-memory file");
  }
}

}  // namespace

int board_channels(int board_type) {
  const BoardRow* b = find_board(board_type);
  return b == nullptr ? 4 : b->channels;
}

const char* board_variant(int board_type) {
  const BoardRow* b = find_board(board_type);
  return b == nullptr ? "" : b->variant;
}

bool known_board(int board_type) { return find_board(board_type) != nullptr; }

std::string board_description(int board_type) {
  const std::string count = std::to_string(board_channels(board_type));
  // Must come before the variant test: an unknown type also has an empty variant and would
  // otherwise be described as an ordinary 4-channel board.
  if (!known_board(board_type)) return "unknown board type (" + count + " channels assumed)";
  if (*board_variant(board_type) == '\0') return count + "-channel board";
  return std::string(board_variant(board_type)) + " board, " + count + " channels";
}

// The options write straight into `o` when `app` parses, so `o` must outlive the parse. The
// defaults shown in the help are those `o` holds at this call. With InProcess scope the server
// fields keep their current values, and check_options still checks them.
void add_options(CLI::App* app, SimOptions& o, OptionScope scope) {
  // Where it serves.
  if (scope == OptionScope::Server) {
    app->add_option("--listen", o.listen, "IPv4 address to listen on (dotted quad)")
        ->capture_default_str();
    app->add_option("--port", o.port, "TCP port (the library always uses 6653)")
        ->capture_default_str();
    app->add_flag("--quiet", o.quiet, "print nothing but errors");
    app->add_flag("--json", o.json, "print every event as one JSON object on its own line");
    app->add_option("--max-connections", o.max_connections,
                    "connections served at once; a further one is closed at once")
        ->capture_default_str();
  }
  // The wire.
  app->add_option("--reply-lengths", o.reply_lengths,
                  "reply lengths of the simulated instrument: register=N (register replies and "
                  "write acknowledgements, 3..1024), memory=N (memory blocks, 128..1024), "
                  "module=exact|+K|N (a module read of n bytes answered with n, n+K or N bytes)")
      ->type_name("register=N,memory=N,module=exact|+K|N")
      ->capture_default_str();
  // The board.
  app->add_option("--board", o.board_type, "board-type code of the simulated board (register 20)")
      ->capture_default_str();
  app->add_option("--memory", o.memory_file,
                  "board-memory file: loaded at start when it exists, saved on exit");
  // Values are applied in the order given, so the last one for an address wins.
  app->add_option("--register", o.registers,
                  "ADDR=VALUE: a register of target 0 (revision registers 14, 30-34, 38, 57 ...); "
                  "repeatable");
  app->add_option("--sub-board", o.sub_boards, "target with a sub-board fitted (repeatable)");
  app->add_option("--line-rate", o.line_rate, "stored line rate of every channel, Gbit/s");
  app->add_option("--serial", o.serial, "32-bit board serial number");
  app->add_option("--firmware", o.firmware, "firmware revision x 10 (register 9)");
  // BER.
  app->add_option("--error-ratio", o.error_ratio_texts,
                  "errors per bit of every receiver (RATIO) or of one (CH=RATIO); repeatable, "
                  "later ones win");
  // Modules.
  app->add_option("--qsfp", o.qsfp, "plug a QSFP28 module into cage PORT (repeatable)");
  app->add_option("--qsfpdd", o.qsfpdd, "plug a QSFP-DD module into cage PORT (repeatable)");
  app->add_option("--sfp", o.sfp, "plug an SFP+ module into cage PORT (repeatable)");
  app->add_flag("--xfp", o.xfp, "plug an XFP module into the XFP cage");
  // Signal physics.
  add_signal_options(app, o.signal);
  // Clocking.
  if (scope == OptionScope::Server)
    app->add_option("--write-profiles", o.write_profiles,
                    "write clock-profile files for the usual line rates into DIR at start (created "
                    "when missing), so every line-rate function has a profile to load; these are "
                    "simulator images, not clock-chip data")
        ->type_name("DIR");
  // Settings.
  if (scope == OptionScope::Server)
    app->add_flag("--link-state", o.link_state,
                  "print each channel's physical link state (swing, emphasis, stress, receiver) "
                  "when a connection closes and at stop");
  // Options of further areas go here.
}

void add_power_up_option(CLI::App* app, SimOptions& o) {
  // The default shown is whatever `o` holds now, so a program that wants another one must set
  // power_up_pattern before this call.
  app->add_option("--pattern", o.power_up_pattern,
                  "pattern code every channel's generator sends and receiver checks from power-up, "
                  "as on a board that restored its stored settings; 'none' leaves every "
                  "generator and receiver off")
      ->type_name("CODE|none")
      ->capture_default_str();
  app->add_flag_callback("--no-pattern", [&o] { o.power_up_pattern = "none"; },
                         "the same as --pattern none");
}

std::string power_up_text(const SimOptions& o) {
  // Throws OptionError on bad text, like every use of power_up_pattern.
  const int pattern = power_up_pattern(o);
  if (pattern < 0) return "";
  return "channels 0 to " + std::to_string(addressable_channels(o.board_type) - 1) +
         " power up sending and checking pattern " + std::to_string(pattern) +
         ", as after restoring stored settings (--no-pattern leaves them off)";
}

int power_up_pattern(const SimOptions& o) {
  // -1 stands for off because 0 is itself a valid pattern code. The 65535 limit below lets
  // make_instrument narrow the code to 16 bits without loss.
  if (o.power_up_pattern.empty() || o.power_up_pattern == "none") return -1;
  unsigned long long v = 0;
  if (!parse_unsigned(o.power_up_pattern, 0xFFFF, &v))
    bad("--pattern wants a pattern code from 0 to 65535 or none, not '" + o.power_up_pattern + "'");
  return static_cast<int>(v);
}

// Keeps the order of the command line, which is what makes later ratios override earlier ones when
// they are applied.
std::vector<ErrorRatio> parse_error_ratios(const SimOptions& o) {
  std::vector<ErrorRatio> out;
  for (const auto& text : o.error_ratio_texts) {
    ErrorRatio r;
    if (!parse_error_ratio(text, &r))
      bad("--error-ratio wants RATIO or CH=RATIO with CH 0..15 and RATIO 0..1, not '" + text + "'");
    out.push_back(r);
  }
  return out;
}

// Stops at the first bad option, so one sentence is reported even when several are wrong. It
// changes nothing in `o`: parsed values are dropped here and parsed again in make_instrument.
void check_options(const SimOptions& o) {
  // Where it serves.
  if (!dotted_quad(o.listen))
    bad("--listen wants a dotted IPv4 address such as 127.0.0.1, not '" + o.listen + "'");
  if (o.port < 1 || o.port > 65535)
    bad("--port wants a TCP port from 1 to 65535, not " + std::to_string(o.port));
  if (o.max_connections < 1 || o.max_connections > 4096)
    bad("--max-connections wants a number from 1 to 4096, not " + std::to_string(o.max_connections));
  // The wire.
  {
    // Parsed only for its verdict; `why` supplies the reason that ends the sentence.
    Dialect d;
    std::string why;
    if (!Dialect::parse(o.reply_lengths, &d, &why))
      bad("--reply-lengths wants register=N,memory=N,module=exact|+K|N: " + why);
  }
  // The board.
  if (o.board_type < 1 || o.board_type > 0xFFFF)
    bad("--board wants a board-type code from 1 to 65535, not " + std::to_string(o.board_type));
  const int channels = board_channels(o.board_type);
  check_memory_file(o.memory_file);
  for (const auto& r : o.registers) {
    int address = 0;
    uint16_t value = 0;
    if (!parse_register(r, &address, &value))
      bad("--register wants ADDR=VALUE with ADDR 0..2047 and VALUE 0..65535, not '" + r + "'");
  }
  for (int t : o.sub_boards)
    if (t < 0 || t >= kTargets)
      bad("--sub-board wants a target from 0 to 15, not " + std::to_string(t));
  if (!o.line_rate.empty()) {
    char* end = nullptr;
    const double rate = std::strtod(o.line_rate.c_str(), &end);
    // strtod accepts "inf" and "nan", so the finite test is needed besides the range. Text without
    // a number leaves `end` at its start and fails the first test. A rate of exactly 1000 passes,
    // anything above it does not.
    if (*end != '\0' || !std::isfinite(rate) || rate <= 0.0 || rate > 1000.0)
      bad("--line-rate wants a rate in Gbit/s above 0, not '" + o.line_rate + "'");
  }
  unsigned long long v = 0;
  // Empty means not given and must be tested first, since parse_unsigned refuses empty text.
  if (!o.serial.empty() && !parse_unsigned(o.serial, 0xFFFFFFFFull, &v))
    bad("--serial wants an integer from 0 to 4294967295, not '" + o.serial + "'");
  if (!o.firmware.empty() && !parse_unsigned(o.firmware, 0xFFFF, &v))
    bad("--firmware wants an integer from 0 to 65535, not '" + o.firmware + "'");
  // BER.
  for (const auto& r : parse_error_ratios(o))
    if (r.channel >= channels)
      bad("channel " + std::to_string(r.channel) + " does not exist on a " +
          std::to_string(channels) + "-channel board");
  // These ratios are set directly by a program and never pass the text parser, so their channels
  // are held to the simulated count here.
  for (const auto& r : o.error_ratios)
    if (r.channel >= addressable_channels(o.board_type))
      bad("channel " + std::to_string(r.channel) + " does not exist on a " +
          std::to_string(channels) + "-channel board");
  // Modules.
  check_ports(o);
  // Signal physics.
  check_signal_options(o.signal, addressable_channels(o.board_type));
  // Power-up.
  power_up_pattern(o);
  // Checks of further areas go here.
}

// The built-in SFP+ is named only when no --sfp was given, so that the single cage is not listed
// twice.
std::string modules_text(const SimOptions& o) {
  std::string out;
  auto add = [&](const std::vector<int>& ports, const char* kind) {
    for (int p : ports) out += (out.empty() ? "" : ", ") + std::string(kind) + " in port " + std::to_string(p);
  };
  // A board with one SFP cage comes with it filled.
  if (board_row(o.board_type).single_sfp_cage && o.sfp.empty()) out = "SFP+ in its SFP cage";
  add(o.qsfp, "QSFP28");
  add(o.qsfpdd, "QSFP-DD");
  add(o.sfp, "SFP+");
  if (o.xfp) out += std::string(out.empty() ? "" : ", ") + "XFP";
  return out.empty() ? "no modules" : out;
}

std::shared_ptr<Firmware> make_instrument(const SimOptions& o) {
  // Everything below relies on this: the parse results of registers and line rate are used without
  // another test.
  check_options(o);
  // The board.
  BoardProfile profile = profile_for(static_cast<uint16_t>(o.board_type));
  for (const auto& r : o.registers) {
    int address = 0;
    uint16_t value = 0;
    parse_register(r, &address, &value);
    profile.board_registers[address] = value;
  }
  for (int t : o.sub_boards) profile.sub_boards.insert(t);
  if (!o.line_rate.empty()) profile.line_rate = std::strtod(o.line_rate.c_str(), nullptr);
  unsigned long long v = 0;
  // Empty text fails to parse, which leaves the serial number of the profile in place; the
  // firmware revision below works the same way.
  if (parse_unsigned(o.serial, 0xFFFFFFFFull, &v)) profile.serial = static_cast<uint32_t>(v);
  if (parse_unsigned(o.firmware, 0xFFFF, &v)) profile.firmware_revision_x10 = static_cast<uint16_t>(v);
  // Registers, sub-boards, line rate, serial number and revision must be in the profile by now,
  // because the firmware is built from it.
  auto fw = make_instrument(profile);
  // BER.
  apply_error_ratios(*fw, parse_error_ratios(o));
  // Applied after the text ratios, so a ratio set by a program wins over one from the command line
  // for the same channel.
  apply_error_ratios(*fw, o.error_ratios);
  // Modules.
  auto* qsfp = fw->find<QsfpModel>();
  for (int port : o.qsfp) qsfp->plug_qsfp28(port);
  // The monitors are written into the module that plugging returns, so they must be filled after
  // it is plugged in.
  for (int port : o.qsfpdd) fill_cmis_lane_monitors(qsfp->plug_qsfpdd(port));
  for (int port : o.sfp) fw->find<SfpModel>()->fit_cage(port);
  // Fitting takes the firmware because it also sets select register 67; a deselected module would
  // not answer.
  if (o.xfp) fw->find<XfpModel>()->fit(*fw);
  // Signal physics.
  apply_signal_options(*fw, o.signal);
  // Clocking.
  if (!o.write_profiles.empty()) {
    // An empty result means failure. This shows only when writing, so make_instrument can still
    // throw OptionError after check_options has passed.
    std::string error;
    if (write_profiles(o.write_profiles, &error).empty()) bad("--write-profiles: " + error);
  }
  // Power-up: every channel on with the pattern.
  if (const int pattern = power_up_pattern(o); pattern >= 0)
    for (int ch = 0; ch < addressable_channels(o.board_type); ++ch)
      fw->find<ChannelModel>()->power_up(*fw, ch, static_cast<uint16_t>(pattern));
  // Effects of further areas go here.
  // Board memory last: what was stored wins over the defaults.
  if (!o.memory_file.empty() && std::ifstream(o.memory_file).good() && !fw->load_memory(o.memory_file))
    bad("--memory " + o.memory_file + " is not a board-memory file");
  return fw;
}

}  // namespace bertsim
