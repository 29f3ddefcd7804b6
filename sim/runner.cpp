#include "sim/runner.h"

#include <signal.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "sim/channel_model.h"
#include "sim/instrument.h"
#include "sim/server.h"

namespace bertsim {

bool parse_error_ratio(const std::string& text, ErrorRatio* out) {
  ErrorRatio r;
  std::string number = text;
  const auto eq = text.find('=');
  if (eq != std::string::npos) {
    const std::string ch = text.substr(0, eq);
    char* end = nullptr;
    const long n = std::strtol(ch.c_str(), &end, 10);
    if (ch.empty() || *end != '\0' || n < 0 || n >= ChannelModel::kChannels) return false;
    r.channel = static_cast<int>(n);
    number = text.substr(eq + 1);
  }
  char* end = nullptr;
  r.ratio = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || !std::isfinite(r.ratio) || r.ratio < 0.0 || r.ratio > 1.0)
    return false;
  *out = r;
  return true;
}

void apply_error_ratios(Firmware& fw, const std::vector<ErrorRatio>& ratios) {
  auto* model = fw.find<ChannelModel>();
  if (model == nullptr) return;
  for (const auto& r : ratios) {
    if (r.channel < 0) {
      model->set_error_ratio_all(r.ratio);
    } else {
      model->set_error_ratio(r.channel, r.ratio);
    }
  }
}

int run_foreground(const RunOptions& o) {
  auto fw = make_instrument(o.profile);
  apply_error_ratios(*fw, o.error_ratios);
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
  server.keep_log(false);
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
