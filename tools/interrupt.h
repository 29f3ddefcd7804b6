// Ctrl-C and SIGTERM. Outside a measurement run the first one ends the command at once
// (exit code 130, "interrupted"). Inside a run (a StopScope) the first one asks the run to
// stop: it takes a last reading, stops the instrument's counters and reports what it
// measured; a second one ends the process at once.
#pragma once

#include <condition_variable>
#include <mutex>
#include <thread>

namespace bkcli {

// Installs the handlers for the whole process (main, before any command runs).
void install_stop_signals();

// Has a stop been asked for (Ctrl-C or SIGTERM) since the scope began?
bool stop_requested();
// "Ctrl-C" or "SIGTERM", for the sentence that says why a run ended.
const char* stop_reason();

// While alive, the first stop signal is left to the run to act on. Scopes nest (a whole
// demo and its real-time run); a stop asked for in the outer one holds in the inner.
// A run that does not come back within 1.5 s of the stop (blocked on an instrument that
// stopped answering) is ended by the scope's watchdog with exit code 130.
class StopScope {
 public:
  StopScope();
  ~StopScope();
  StopScope(const StopScope&) = delete;
  StopScope& operator=(const StopScope&) = delete;

 private:
  std::thread watchdog_;  // outermost scope only
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
};

}  // namespace bkcli
