#include "sim/runner.h"

#include <signal.h>

#include <cstdio>
#include <fstream>

#include "sim/instrument.h"
#include "sim/server.h"

namespace bertsim {

int run_foreground(const RunOptions& o) {
  auto fw = make_instrument(o.profile);
  if (!o.memory_file.empty() && std::ifstream(o.memory_file).good()) {
    if (!fw->load_memory(o.memory_file)) {
      std::fprintf(stderr, "bertsim: cannot read board memory from %s\n", o.memory_file.c_str());
      return 2;
    }
  }
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);  // the server's threads inherit the mask

  Server server(fw);
  if (!o.quiet) server.on_event = [](const std::string& line) { std::printf("%s\n", line.c_str()); std::fflush(stdout); };
  std::string error;
  if (!server.start(o.listen, o.port, &error)) {
    std::fprintf(stderr, "bertsim: cannot listen on %s:%d: %s\n", o.listen.c_str(), o.port, error.c_str());
    return 2;
  }
  server.run_clock_in_real_time(true);
  if (!o.quiet) {
    std::printf("simulating board type %u on %s:%d (Ctrl-C stops)\n", o.profile.board_type, o.listen.c_str(), o.port);
    std::fflush(stdout);
  }
  int sig = 0;
  sigwait(&set, &sig);
  server.stop();
  if (!o.memory_file.empty()) {
    std::lock_guard<std::mutex> lock(fw->mutex());
    if (!fw->save_memory(o.memory_file))
      std::fprintf(stderr, "bertsim: cannot save board memory to %s\n", o.memory_file.c_str());
  }
  if (!o.quiet) std::printf("stopped\n");
  return 0;
}

}  // namespace bertsim
