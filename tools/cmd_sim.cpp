// bertkit sim: the simulated instrument in the foreground until Ctrl-C.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>

#include "boards.h"
#include "commands.h"
#include "errors.h"
#include "output.h"
#include "simulator.h"

namespace bkcli {
namespace {

struct SimOptions {
  CommonOptions common;
  SimulatorOptions sim;
  std::string listen = "127.0.0.1";
};

std::string clock_time() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &local);
  return buf;
}

// "bind: Address already in use" -> "address already in use"
std::string reason_of(const std::string& error) {
  std::string r = error.substr(error.rfind(": ") == std::string::npos ? 0 : error.rfind(": ") + 2);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

int run(const SimOptions& o) {
  auto firmware = make_simulated_instrument(o.sim);
  const std::string& memory = o.sim.memory_file;

  // SIGINT and SIGTERM are taken by sigwait below; the server's threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  std::mutex print_mutex;
  auto event = [&](const std::string& kind, const std::string& text) {
    std::lock_guard<std::mutex> lock(print_mutex);
    if (o.common.json) {
      Json j;
      j["time"] = clock_time();
      j["event"] = kind;
      j["text"] = text;
      std::printf("%s\n", j.dump().c_str());
    } else {
      std::printf("%s  %s\n", clock_time().c_str(), text.c_str());
    }
    std::fflush(stdout);
  };

  bertsim::Server server(firmware);
  server.on_event = [&](const std::string& line) { event("connection", line); };
  std::string error;
  if (!server.start(o.listen, bertsim::kDefaultPort, &error))
    throw Failure(kExitSimulator, "cannot start the simulator on " + o.listen + ":" +
                                      std::to_string(bertsim::kDefaultPort) + ": " + reason_of(error));
  server.keep_log(false);  // the frame log is for tests; nobody reads it here
  server.run_clock_in_real_time(true);
  const int board = o.sim.board_type;
  event("started", "simulating board type " + std::to_string(board) + " (" +
                       board_name(board, board_kind(board).channels) + ", " + modules_text(o.sim) + ") on " +
                       o.listen + ":" + std::to_string(bertsim::kDefaultPort) + "; Ctrl-C stops");

  int signal_number = -1;
  while (signal_number < 0) signal_number = sigtimedwait(&stop_signals, nullptr, nullptr);
  server.stop();
  if (!memory.empty()) {
    std::lock_guard<std::mutex> lock(firmware->mutex());
    if (!firmware->save_memory(memory)) operation_failed("cannot save the board memory to " + memory);
  }
  event("stopped", "stopped after " + std::to_string(server.connections_accepted()) +
                       " connection(s)");
  return 0;
}

}  // namespace

Command add_sim_command(CLI::App& app) {
  auto o = std::make_shared<SimOptions>();
  auto* cmd = app.add_subcommand(
      "sim", "run the instrument simulator in the foreground on port 6653 until Ctrl-C");
  add_common_options(cmd, o->common, false);
  cmd->add_option("--listen", o->listen, "IPv4 address to listen on")->capture_default_str();
  add_simulator_options(cmd, o->sim, true);
  cmd->footer(std::string("With --json every event is one JSON object on its own line.\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
