#include "errors.h"

namespace bkcli {

const char* const kExitCodeHelp =
    "Exit codes: 0 success; 1 the instrument failed an operation or the module is absent;\n"
    "2 bad option or value, or a channel or port the board does not have; 3 the instrument\n"
    "cannot be reached; 4 the simulator cannot start.";

void usage_error(const std::string& sentence) { throw Failure(kExitUsage, sentence); }

void operation_failed(const std::string& sentence) { throw Failure(kExitFailed, sentence); }

void require(bool ok, const std::string& what) {
  if (!ok) operation_failed(what + " failed");
}

}  // namespace bkcli
