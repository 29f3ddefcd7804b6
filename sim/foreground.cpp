// The simulator in the foreground: bertsim and `bertkit sim`.
#include <signal.h>

#include <cstdio>
#include <ctime>
#include <mutex>

#include <nlohmann/json.hpp>

#include "sim/firmware/clock_model.h"
#include "sim/physics/link_state.h"
#include "sim/options.h"
#include "sim/wire/server.h"

namespace bertsim {
namespace {

// Eight characters plus the terminator fit in the 16-byte buffer. localtime_r fills a local
// struct, so calls from different threads share no static storage.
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
  // The search runs from the end, so only the text after the last ": " is kept. With no separator
  // the whole string is used, and only an ASCII capital is lowered.
  const auto colon = error.rfind(": ");
  std::string r = error.substr(colon == std::string::npos ? 0 : colon + 2);
  if (!r.empty() && r[0] >= 'A' && r[0] <= 'Z') r[0] = static_cast<char>(r[0] - 'A' + 'a');
  return r;
}

}  // namespace

// Runs the simulator until a stop signal arrives and returns the process exit code. Bad options
// and a failed start return early through fail.
int serve_foreground(const SimOptions& o, const std::string& program) {
  auto fail = [&](int code, const std::string& sentence) {
    // Flushing stdout first keeps earlier event lines ahead of the error when both streams go to
    // one place.
    std::fflush(stdout);
    std::fprintf(stderr, "%s: %s\n", program.c_str(), sentence.c_str());
    return code;
  };
  std::shared_ptr<Firmware> firmware;
  try {
    firmware = make_instrument(o);
  } catch (const OptionError& e) {
    return fail(kSimExitUsage, e.what());
  }

  // SIGINT and SIGTERM are taken by sigwait below; the server's threads inherit the mask.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // This has to come before server.start. A thread created with these signals unblocked could take
  // SIGINT with its default action and end the process before the memory is saved.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Shared by event and on_warning, so lines from different threads do not mix.
  std::mutex print_mutex;
  auto event = [&](const std::string& kind, const std::string& text) {
    if (o.quiet) return;
    std::lock_guard<std::mutex> lock(print_mutex);
    if (o.json) {
      nlohmann::ordered_json j;
      j["time"] = clock_time();
      j["event"] = kind;
      j["text"] = text;
      std::printf("%s\n", j.dump().c_str());
    } else {
      std::printf("%s  %s\n", clock_time().c_str(), text.c_str());
    }
    // When stdout is a pipe or file it is fully buffered; without the flush a reader would see
    // events late.
    std::fflush(stdout);
  };

  Server server(firmware);
  Dialect dialect;
  Dialect::parse(o.reply_lengths, &dialect, nullptr);  // checked by make_instrument
  server.set_dialect(dialect);
  server.set_max_connections(o.max_connections);
  server.on_warning = [&](const std::string& line) {
    std::lock_guard<std::mutex> lock(print_mutex);
    std::fprintf(stderr, "%s: %s\n", program.c_str(), line.c_str());
    std::fflush(stderr);
  };
  auto show_link_state = [&] {
    if (!o.link_state) return;
    std::vector<std::string> lines;
    {
      // The lines are collected under the firmware lock and printed after its release, so a slow
      // terminal does not hold up the firmware.
      std::lock_guard<std::mutex> lock(firmware->mutex());
      lines = link_state_lines(*firmware, board_channels(o.board_type));
    }
    for (const auto& line : lines) event("link", line);
  };
  server.on_event = [&](const std::string& line) {
    event("connection", line);
    // The length test keeps size() - 6 from wrapping below zero on short lines.
    if (line.size() > 6 && line.compare(line.size() - 6, 6, "closed") == 0) show_link_state();
  };
  if (auto* clock = firmware->find<ClockModel>())
    clock->on_event = [&](const std::string& line) { event("clock", line); };
  std::string error;
  const std::string where = o.listen + ":" + std::to_string(o.port);
  if (!server.start(o.listen, o.port, &error))
    return fail(kSimExitCannotStart, "cannot start the simulator on " + where + ": " + reason_of(error));
  server.keep_log(false);  // the frame log is for tests; nobody reads it here
  server.run_clock_in_real_time(true);
  event("started", "simulating board type " + std::to_string(o.board_type) + " (" +
                       board_description(o.board_type) + ", " + modules_text(o) + ") on " + where +
                       ", reply lengths " + dialect.text() + "; Ctrl-C stops");
  if (const std::string text = power_up_text(o); !text.empty()) event("channels", text);

  if (!o.write_profiles.empty())
    event("profiles", "clock profiles for the usual line rates are in " + o.write_profiles +
                          " (simulator images, not clock-chip data)");

  // A null timeout waits without limit. An interrupted wait returns -1, so the loop simply waits
  // again.
  int signal_number = -1;
  while (signal_number < 0) signal_number = sigtimedwait(&stop_signals, nullptr, nullptr);
  server.stop();
  // The handler refers to locals of this function, so it is detached before they go out of scope.
  if (auto* clock = firmware->find<ClockModel>()) clock->on_event = nullptr;
  int code = kSimExitOk;
  // A failed save changes only the exit code; the final link state and the stopped event are still
  // printed.
  if (!o.memory_file.empty()) {
    std::lock_guard<std::mutex> lock(firmware->mutex());
    if (!firmware->save_memory(o.memory_file))
      code = fail(kSimExitFailed, "cannot save the board memory to " + o.memory_file);
  }
  show_link_state();
  event("stopped", "stopped after " + std::to_string(server.connections_accepted()) + " connection(s)");
  return code;
}

}  // namespace bertsim
