#include "interrupt.h"

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>

#include "errors.h"

namespace bkcli {
namespace {

std::atomic<int> g_signal{0};  // the stop signal received, 0 before (lock-free)
std::atomic<int> g_scopes{0};        // runs that act on a stop themselves
// How long a run may take after a stop to read its counters a last time and stop them.
constexpr auto kStopGrace = std::chrono::milliseconds(1500);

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
  if (g_scopes.fetch_add(1) != 0) return;
  g_signal.store(0);
  // A run blocked in an exchange with an instrument that stopped answering would see the
  // stop only at the exchange's time-out: after a short grace the watchdog ends the
  // process itself. What was streamed is out already.
  watchdog_ = std::thread([this] {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      if (g_signal.load() != 0) {
        if (!cv_.wait_for(lock, kStopGrace, [this] { return done_; })) {
          say(g_signal.load() == SIGTERM
                  ? "\nbertkit: interrupted by SIGTERM; the run did not stop within 1.5 s (the instrument does not answer), so its counters may still run\n"
                  : "\nbertkit: interrupted by Ctrl-C; the run did not stop within 1.5 s (the instrument does not answer), so its counters may still run\n");
          ::_exit(kExitInterrupted);
        }
        break;
      }
      cv_.wait_for(lock, std::chrono::milliseconds(50), [this] { return done_; });
    }
  });
}

StopScope::~StopScope() {
  if (watchdog_.joinable()) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    watchdog_.join();
  }
  --g_scopes;
}

}  // namespace bkcli
