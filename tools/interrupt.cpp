#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "errors.h"

namespace bkcli {
namespace {

std::atomic<int> g_signal{0};  // the stop signal received, 0 before (lock-free)
std::atomic<int> g_scopes{0};        // runs that act on a stop themselves

void say(const char* text) {
  const ssize_t n = ::write(2, text, std::strlen(text));
  (void)n;
}

void on_stop(int sig) {
  // A run takes the first signal; anything else ends at once. The streams are not
  // flushed here (not async-signal-safe); what was printed line by line is out already.
  if (g_signal.load() == 0 && g_scopes.load() > 0) {
    g_signal.store(sig);
    return;
  }
  say(g_signal.load() == 0 ? "\nbertkit: interrupted\n" : "\nbertkit: interrupted again; leaving at once\n");
  ::_exit(kExitInterrupted);
}

}  // namespace

void install_stop_signals() {
  struct sigaction sa {};
  sa.sa_handler = on_stop;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked wait returns and sees the request
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // A closed pipe on stdout is a write error the command reports, not a silent death
  // that would leave the instrument's counters running.
  signal(SIGPIPE, SIG_IGN);
}

bool stop_requested() { return g_signal.load() != 0; }

const char* stop_reason() { return g_signal.load() == SIGTERM ? "SIGTERM" : "Ctrl-C"; }

StopScope::StopScope() {
  // The outermost scope starts afresh; a nested one keeps a stop already asked for.
  if (g_scopes.fetch_add(1) == 0) g_signal.store(0);
}

StopScope::~StopScope() { --g_scopes; }

}  // namespace bkcli
