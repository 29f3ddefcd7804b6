// Failures of a bertkit command: one sentence for stderr and the process exit code.
#pragma once

#include <stdexcept>
#include <string>

namespace bkcli {

// Exit codes of every command (listed by `bertkit --help` and in the README).
enum ExitCode : int {
  kExitOk = 0,
  kExitFailed = 1,     // the instrument failed an operation, or the thing asked for is absent
  kExitUsage = 2,      // a bad option or value, or a channel or port the board does not have
  kExitConnect = 3,    // the instrument cannot be reached
  kExitSimulator = 4,  // the simulator cannot start (its address is in use or not local)
  kExitChannel = 5,    // a measured channel is not locked or its measurement failed: no result
  kExitNoModule = 6,   // the cage asked about holds no module (or none that answers)
  kExitFail = 7,       // measured, and the result breaks its limit (ber --limit, eye --mask,
                       // bathtub --tj-limit)
  kExitStore = 8,      // the measurement record (--store) cannot be opened or written
  kExitUndecided = 9,  // measured, but not enough to prove or break the limit
  kExitInterrupted = 130,  // stopped by Ctrl-C or SIGTERM (a run reports its last reading)
};

// The text `bertkit --help` ends with.
extern const char* const kExitCodeHelp;

class Failure : public std::runtime_error {
 public:
  Failure(int code, const std::string& sentence) : std::runtime_error(sentence), code_(code) {}
  int code() const { return code_; }

 private:
  int code_;
};

[[noreturn]] void usage_error(const std::string& sentence);
[[noreturn]] void operation_failed(const std::string& sentence);
// A library call's result: "<what> failed" (exit code 1) when it reported failure.
void require(bool ok, const std::string& what);

}  // namespace bkcli
