// bertkit serve: a live panel in the browser over a small JSON API, for one or more
// instruments (or simulated ones), until Ctrl-C or SIGTERM.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include "commands/commands.h"
#include "errors.h"
#include "interrupt.h"
#include "render/output.h"
#include "run/simulator.h"
#include "serve/event_hub.h"
#include "serve/history.h"
#include "serve/instrument.h"
#include "serve/panel_server.h"

namespace bkcli {
namespace {

// Drives one or more instruments from a single process and serves them to the browser until a stop
// is requested. run() builds its parts in the order they need each other: options and token,
// addresses, record, event hub, one Instrument per address, then the server, which gets plain
// pointers to them. The server is bound before any thread starts. The main thread then only waits
// for the stop request and shuts down in two passes: all instruments are asked to stop, the server
// thread is joined, and each instrument is given time to finish.
struct ServeOptions {
  std::vector<std::string> hosts;
  std::vector<int> sims;
  std::string listen = "127.0.0.1:8653";
  std::string token_file;
  double interval = 1.0;
  double timeout = 2.0;
  double limit = 1e-12;
  double confidence = 0.95;
  std::string pattern;
  std::string profiles;
  std::string store;
  bool json = false;
};

std::string new_token() {
  std::random_device seed;  // the kernel's random source
  static const char digits[] = "0123456789abcdef";
  std::string t;
  for (int i = 0; i < 32; ++i) {
    // Each draw supplies 8 bits as two hexadecimal digits, the low half first: a draw ending in
    // 0x3A adds "a3". The 32 draws make a token of 64 digits.
    const unsigned v = seed();
    t += digits[v & 15];
    t += digits[(v >> 4) & 15];
  }
  return t;
}

// The token of --token-file: read when the file holds one, else made and written there
// (readable by its owner only).
std::string token_from_file(const std::string& path) {
  std::ifstream in(path);
  if (in) {
    std::string t;
    // Only the first line counts. A carriage return or spaces at its end are dropped, so they do
    // not become part of the token.
    std::getline(in, t);
    while (!t.empty() && (t.back() == '\r' || t.back() == ' ')) t.pop_back();
    if (t.size() >= 16) return t;
    // A short token is refused rather than overwritten. A file whose first line is empty falls
    // through, and a new token replaces its content.
    if (!t.empty()) usage_error("--token-file " + path + " holds a token shorter than 16 characters");
  }
  const std::string t = new_token();
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) usage_error("--token-file cannot write " + path);
  const std::string line = t + "\n";
  // Writing fewer bytes than asked counts as a failure too, as the file would then hold only part
  // of the token. The result is kept until the descriptor is closed, because usage_error does not
  // come back.
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  if (!written) usage_error("--token-file cannot write " + path);
  return t;
}

int run(const ServeOptions& o) {
  bkserve::PanelOptions panel;
  std::string why;
  if (!bkserve::parse_listen(o.listen, &panel.address, &panel.port, &why)) usage_error(why);
  if (o.hosts.empty() && o.sims.empty())
    usage_error("serve wants at least one instrument: --host ADDRESS or --sim BOARD");
  // The limit also keeps every index within the unsigned char that each Instrument is given below.
  if (o.hosts.size() + o.sims.size() > 32) usage_error("serve drives at most 32 instruments");
  // -1 means that no pattern was asked for, since 0 is a valid code.
  const int pattern = o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  // Beyond 127.0.0.1 every request needs the token; --token-file asks for one anywhere.
  if (panel.address != "127.0.0.1" || !o.token_file.empty())
    panel.token = o.token_file.empty() ? new_token() : token_from_file(o.token_file);

  std::vector<std::string> hosts;
  // Real instruments come first and simulators are appended after them. The output depends on this
  // order: an index of o.hosts.size() or more is reported as simulated.
  for (const auto& h : o.hosts) hosts.push_back(resolve_ipv4(h));
  std::vector<std::unique_ptr<bertsim::Server>> simulators;
  for (int board : o.sims) {
    SimulatorOptions so;
    so.board_type = board;
    so.power_up_pattern = "3";
    so.quiet = true;
    auto sim = start_local_simulator(so);
    sim->keep_log(false);
    sim->run_clock_in_real_time(true);
    hosts.push_back(sim->address());
    simulators.push_back(std::move(sim));
  }

  // The record the page lists: --store, else BERTKIT_STORE, else none.
  std::string store_url = o.store;
  // A BERTKIT_STORE that is set but empty counts as none, because the next test is for an empty
  // string.
  if (store_url.empty() && std::getenv("BERTKIT_STORE") != nullptr) store_url = std::getenv("BERTKIT_STORE");
  std::unique_ptr<bkserve::History> history;
  if (!store_url.empty()) history = std::make_unique<bkserve::History>(store_url);

  // Locals are destroyed in reverse order, so the hub and the simulators, declared before the
  // instruments, outlive them, and the server goes before the instruments it points to.
  bkserve::EventHub hub;
  bkserve::InstrumentOptions io;
  io.interval_s = o.interval;
  io.timeout_s = o.timeout;
  io.pattern = pattern;
  io.profiles = o.profiles;
  io.limit_ber = o.limit;
  io.confidence = o.confidence;
  std::vector<std::unique_ptr<bkserve::Instrument>> instruments;
  std::vector<bkserve::Instrument*> views;
  for (std::size_t k = 0; k < hosts.size(); ++k) {
    instruments.push_back(std::make_unique<bkserve::Instrument>(static_cast<int>(k), static_cast<unsigned char>(k),
                                                                hosts[k], io, hub));
    // The vector of unique_ptr keeps ownership. The pointer stays valid while that vector grows,
    // since only the unique_ptr moves and not the Instrument.
    views.push_back(instruments.back().get());
  }
  bkserve::PanelServer server(panel, views, hub, history.get());
  // A failure can be thrown here because no std::thread exists yet; destroying one that is still
  // joinable would end the process.
  if (!server.bind(&why)) throw Failure(kExitFailed, why);

  StopScope stop;  // the first Ctrl-C or SIGTERM stops the panel cleanly
  for (auto& i : instruments) i->start();
  // serve() occupies its thread until server.stop(), which leaves the main thread free to watch
  // for the stop request.
  std::thread http([&server] { server.serve(); });
  if (o.json) {
    Json j{{"schema", "bertkit.panel.start/1"}, {"url", server.url()}, {"port", server.port()},
           {"token_required", !panel.token.empty()}};
    Json list = Json::array();
    for (std::size_t k = 0; k < hosts.size(); ++k)
      list.push_back({{"id", k}, {"host", hosts[k]}, {"simulated", k >= o.hosts.size()}});
    j["instruments"] = list;
    j["store"] = history ? Json(history->where()) : Json(nullptr);
    std::printf("%s\n", j.dump().c_str());
  } else {
    std::printf("bertkit panel: %s\n", server.url().c_str());
    for (std::size_t k = 0; k < hosts.size(); ++k)
      std::printf("  instrument %zu: %s:6653%s\n", k, hosts[k].c_str(), k >= o.hosts.size() ? " (simulated)" : "");
    std::printf("Ctrl-C stops it.\n");
  }
  // Output to a pipe is buffered in blocks, so without the flush a program waiting for the start
  // line would not see it while the panel runs.
  std::fflush(stdout);

  while (!stop_requested()) std::this_thread::sleep_for(std::chrono::milliseconds(50));

  // Every instrument is asked to stop at once (actions still queued are answered), then
  // the web server; each instrument stops the counters it started.
  for (auto& i : instruments) i->stop(std::chrono::milliseconds(0));
  // stop() has to come before join(), which would otherwise wait for a serve() that nobody has
  // told to end.
  server.stop();
  http.join();
  bool all_stopped = true;
  // The call stands to the left of &&, so every instrument gets its second of waiting even after
  // an earlier one has failed to stop.
  for (auto& i : instruments) all_stopped = i->stop(std::chrono::milliseconds(1000)) && all_stopped;
  std::fprintf(stderr, "bertkit: panel stopped by %s\n", stop_reason());
  if (!all_stopped) {
    // An instrument that stopped answering holds its thread in an exchange: leave now
    // rather than tear down the library under it.
    std::fflush(stdout);
    // _exit runs no destructors and flushes no streams, hence the two flushes by hand.
    std::fflush(stderr);
    ::_exit(kExitOk);
  }
  // The simulators stop last, so they can still answer while the instruments switch off their
  // counters.
  for (auto& sim : simulators) sim->stop();
  return kExitOk;
}

}  // namespace

Command add_serve_command(CLI::App& app) {
  auto o = std::make_shared<ServeOptions>();
  auto* cmd = app.add_subcommand("serve", "a live panel in the browser for one or more instruments, "
                                          "over a small JSON API");
  // Neither --host nor --sim is marked as required, since either one is enough; run() checks that
  // at least one was given.
  cmd->add_option("--host", o->hosts, "an instrument to drive (repeatable)");
  cmd->add_option("--sim", o->sims, "start a simulated instrument of this board type (repeatable)");
  cmd->add_option("--listen", o->listen,
                  "ADDRESS[:PORT] to serve on; beyond 127.0.0.1 every request needs the token "
                  "(port 0: any free port)")
      ->capture_default_str();
  cmd->add_option("--token-file", o->token_file,
                  "read the token from FILE, or write a new one there (ask for a token even on 127.0.0.1)");
  // The ranges on this and the following options are enforced while the command line is parsed, so
  // run() uses the numbers without testing them again.
  cmd->add_option("--interval", o->interval, "seconds between two readings of the counters")
      ->check(CLI::Range(0.2, 60.0))
      ->capture_default_str();
  cmd->add_option("--timeout,--connect-timeout", o->timeout,
                  "give up connecting, and any exchange with an instrument, after S seconds")
      ->check(CLI::Range(0.1, 60.0))
      ->capture_default_str();
  cmd->add_option("--limit", o->limit, "the BER limit of the verdict (the page can change it)")
      ->check(CLI::Range(1e-18, 1.0))
      ->capture_default_str();
  cmd->add_option("--confidence", o->confidence, "confidence of the verdict's bound")
      ->check(CLI::Range(0.5, 0.999999))
      ->capture_default_str();
  cmd->add_option("--pattern", o->pattern,
                  "set this pattern code on every channel and switch its transmitter and receiver "
                  "on at the first connect");
  cmd->add_option("--profiles", o->profiles,
                  "clock-profile directory of the page's line-rate changes (default ./clk/ of the "
                  "current directory), as for `bertkit rate`");
  cmd->add_option("--store", o->store,
                  "the measurement record whose runs the page lists (a SQLite file or a postgresql:// "
                  "URL; default BERTKIT_STORE)");
  cmd->add_flag("--json", o->json, "print the start line (URL, instruments) as one JSON object");
  cmd->footer(std::string(
      "Open the printed URL. Each instrument has a thread of its own that reads its\n"
      "counters every --interval and runs the page's actions in between; an instrument\n"
      "that stops answering shows as lost and is retried, 0.25 s after the failure and\n"
      "then at twice the pause each time up to 4 s. Counting starts (cleared) at every\n"
      "connect. The API is described at /api and in docs/panel.md. Ctrl-C or SIGTERM\n"
      "stops the counters the panel started and ends it with exit code 0.\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
