// bertkit demo: a whole session against a simulator started in this process.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "commands.h"
#include "identity.h"
#include "simulator.h"

namespace bkcli {
namespace {

struct DemoOptions {
  CommonOptions common;
  SimulatorOptions sim;
  bool real_pauses = false;
};

int run(const DemoOptions& o) {
  // The library pauses where a real board needs time (80 ms for every status item it
  // stores in board memory, settling waits after clock changes). The simulator needs
  // none, so this process, which talks only to its own simulator, skips them and the
  // demo takes seconds instead of minutes. --real-pauses keeps them.
  if (!o.real_pauses) ::setenv("BERTKIT_NO_PAUSE", "1", 1);
  Progress progress;
  progress.show("starting the simulator ...");
  auto server = start_local_simulator(o.sim);
  const bool text = !o.common.json;
  if (text) {
    progress.clear();
    std::printf("Simulated instrument started on %s:6653.\n\n", server->address().c_str());
  }
  Json doc;
  {
    Session session(server->address(), o.common.timeout_s, progress);
    const Identity id = read_identity(session, progress);
    if (text) {
      std::printf("Identity\n");
      print_identity(id);
    }
    doc["identity"] = identity_json(id);
  }
  server->stop();
  if (o.common.json) print_json(doc);
  return 0;
}

}  // namespace

Command add_demo_command(CLI::App& app) {
  auto o = std::make_shared<DemoOptions>();
  auto* cmd = app.add_subcommand(
      "demo", "a short session against a simulator started in this process: identity, "
              "patterns, instant and real-time BER, summary");
  add_common_options(cmd, o->common, false);
  add_simulator_options(cmd, o->sim, false);
  cmd->add_flag("--real-pauses", o->real_pauses,
                "keep the pauses a real board needs (slower; the simulator needs none)");
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
