/*
 * Turns the command line's simulator options into a running simulated instrument. CLI11 fills a
 * SimulatorOptions, make_simulated_instrument builds the firmware for the board type, plugs the
 * modules, applies the error ratios and loads the board memory last, and start_local_simulator
 * puts that firmware behind a server on a loopback address. Values are checked while the
 * instrument is built, not while options are parsed, so a bad port or ratio ends in a usage error
 * before a server starts listening.
 */
#include "simulator.h"

#include <fstream>
#include <random>
#include <set>

#include "errors.h"
#include "sim/instrument.h"
#include "sim/qsfp_model.h"
#include "sim/sfp_model.h"

namespace bkcli {
namespace {

// The QSFP-DD modules of the command line's simulator report lane monitors as a real
// module does: page 01h byte 160 advertises bias, TX power and RX power monitors, and
// page 11h (bank 0) holds them for lanes 1-8.
void fill_cmis_lane_monitors(bertsim::PluggedModule& m) {
  m.poke(0x01, 0, 160, 0x07);
  // Stores a 16-bit value high byte first: 7900 is 0x1EDC, so 0x1E goes to byte 154 and 0xDC to
  // byte 155.
  auto word = [&](int address, unsigned value) {
    m.poke(0x11, 0, static_cast<uint8_t>(address), static_cast<uint8_t>(value >> 8));
    m.poke(0x11, 0, static_cast<uint8_t>(address + 1), static_cast<uint8_t>(value & 0xFF));
  };
  // Eight lanes of two bytes fill 154-169, 170-185 and 186-201, so the three tables adjoin without
  // overlapping. The step per lane gives each lane its own reading.
  for (int lane = 0; lane < 8; ++lane) {
    word(154 + 2 * lane, 7900 + 40 * lane);  // TX power, 0.1 uW: 0.79 mW and up
    word(170 + 2 * lane, 3750 + 25 * lane);  // TX bias, 2 uA: 7.5 mA and up
    word(186 + 2 * lane, 6800 + 30 * lane);  // RX power: 0.68 mW and up
  }
}

// `used` is shared by the three cage options, so port 3 given to both --qsfp and --sfp is refused
// just like port 3 given twice to one of them.
void check_port(int port, const char* option, std::set<int>& used) {
  if (port < 0 || port > 15)
    usage_error(std::string(option) + " wants a port from 0 to 15, not " + std::to_string(port));
  if (!used.insert(port).second)
    usage_error("port " + std::to_string(port) + " is given more than one module");
}

}  // namespace

// CLI11 keeps references to the fields of `o` and writes them during parsing, so `o` must outlive
// the parse of `cmd`.
void add_simulator_options(CLI::App* cmd, SimulatorOptions& o, bool modules) {
  cmd->add_option("--board", o.board_type, "board-type code of the simulated board")
      ->capture_default_str();
  cmd->add_option("--error-ratio", o.error_ratio_texts,
                  "errors per bit of every receiver (RATIO) or of one (CH=RATIO); repeatable");
  if (!modules) return;
  cmd->add_option("--qsfp", o.qsfp, "plug a QSFP28 module into cage PORT (repeatable)");
  cmd->add_option("--qsfpdd", o.qsfpdd, "plug a QSFP-DD module into cage PORT (repeatable)");
  cmd->add_option("--sfp", o.sfp, "plug an SFP+ module into cage PORT (repeatable)");
  cmd->add_flag("--xfp", o.xfp, "plug an XFP module into the XFP cage");
  cmd->add_option("--memory", o.memory_file,
                  "board-memory file: loaded at start when it exists, saved on exit");
}

std::vector<bertsim::ErrorRatio> parse_error_ratios(const SimulatorOptions& o) {
  std::vector<bertsim::ErrorRatio> out;
  for (const auto& text : o.error_ratio_texts) {
    bertsim::ErrorRatio r;
    if (!bertsim::parse_error_ratio(text, &r))
      usage_error("--error-ratio wants RATIO or CH=RATIO with CH 0..15 and RATIO 0..1, not '" +
                  text + "'");
    out.push_back(r);
  }
  return out;
}

std::string modules_text(const SimulatorOptions& o) {
  std::string out;
  // Modules are listed by kind, not by port: QSFP28 in port 4 and SFP+ in port 2 read "QSFP28 in
  // port 4, SFP+ in port 2".
  auto add = [&](const std::vector<int>& ports, const char* kind) {
    for (int p : ports) out += (out.empty() ? "" : ", ") + std::string(kind) + " in port " + std::to_string(p);
  };
  // Board type 5968 comes with its one SFP cage filled.
  if (o.board_type == 5968 && o.sfp.empty()) out = "SFP+ in its SFP cage";
  add(o.qsfp, "QSFP28");
  add(o.qsfpdd, "QSFP-DD");
  add(o.sfp, "SFP+");
  if (o.xfp) out += std::string(out.empty() ? "" : ", ") + "XFP";
  return out.empty() ? "no modules" : out;
}

std::shared_ptr<bertsim::Firmware> make_simulated_instrument(const SimulatorOptions& o) {
  // Must come before the cast to uint16_t below, which would wrap 70699 to 5163 and simulate the
  // wrong board.
  if (o.board_type < 1 || o.board_type > 0xFFFF)
    usage_error("--board wants a board-type code from 1 to 65535, not " + std::to_string(o.board_type));
  auto fw = bertsim::make_instrument(bertsim::profile_for(static_cast<uint16_t>(o.board_type)));
  std::set<int> used;
  auto* qsfp = fw->find<bertsim::QsfpModel>();
  for (int port : o.qsfp) {
    check_port(port, "--qsfp", used);
    qsfp->plug_qsfp28(port);
  }
  for (int port : o.qsfpdd) {
    check_port(port, "--qsfpdd", used);
    fill_cmis_lane_monitors(qsfp->plug_qsfpdd(port));
  }
  for (int port : o.sfp) {
    check_port(port, "--sfp", used);
    fw->find<bertsim::SfpModel>()->fit_cage(port);
  }
  if (o.xfp) fw->find<bertsim::XfpModel>()->fit(*fw);
  bertsim::apply_error_ratios(*fw, parse_error_ratios(o));
  bertsim::apply_error_ratios(*fw, o.error_ratios);
  const std::string& memory = o.memory_file;
  // A file that does not exist yet is no error, and the instrument starts without it; one that
  // opens but does not load is refused.
  if (!memory.empty() && std::ifstream(memory).good() && !fw->load_memory(memory))
    usage_error("cannot read the board memory from " + memory);
  return fw;
}

std::unique_ptr<bertsim::Server> start_local_simulator(const SimulatorOptions& o) {
  auto server = std::make_unique<bertsim::Server>(make_simulated_instrument(o));
  std::string error;
  if (server->start("127.0.0.1", bertsim::kDefaultPort, &error)) return server;
  std::random_device seed;
  std::mt19937 rng(seed());
  std::uniform_int_distribution<int> octet(1, 254);
  for (int attempt = 0; attempt < 32; ++attempt) {
    const std::string address = "127." + std::to_string(octet(rng)) + "." +
                                std::to_string(octet(rng)) + "." + std::to_string(octet(rng));
    if (server->start(address, bertsim::kDefaultPort, &error)) return server;
  }
  // `error` holds the reason of the last attempt, after 33 failures in all.
  throw Failure(kExitSimulator, "cannot start the simulator on a loopback address: " + error);
}

}  // namespace bkcli
