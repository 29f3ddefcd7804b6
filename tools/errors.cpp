/*
 * Turns failures into Failure exceptions that pair a sentence with an exit code, and holds the
 * help text that explains those codes.
 */
#include "errors.h"

#include "bertkit/bertkit_ext.h"

namespace bkcli {

const char* const kExitCodeHelp =
    "Exit codes: 0 success; 1 the instrument failed an operation or the output cannot be\n"
    "written; 2 bad option or value, or a channel or port the board does not have; 3 the\n"
    "instrument cannot be reached; 4 the simulator cannot start; 5 a measured channel is\n"
    "not locked or its measurement failed (no result, never a pass); 6 no module in the\n"
    "cage asked about; 7 fail: the result breaks its limit (--limit, --mask, --tj-limit);\n"
    "8 the measurement record (--store) cannot be opened or written; 9 not proven: too\n"
    "few bits to pass or fail the limit; 130 interrupted by Ctrl-C or SIGTERM.";

void usage_error(const std::string& sentence) { throw Failure(kExitUsage, sentence); }

void operation_failed(const std::string& sentence) { throw Failure(kExitFailed, sentence); }

void require(bool ok, const std::string& what) {
  // The library's last error is read only after a failure, so call require straight after the
  // library call it judges, before another can replace the reason.
  if (ok) return;
  // The library's reason ("exchange timed out after 10 s (register 527 of target 2)").
  const std::string why = bertkit_last_error(0);
  // With no reason from the library the sentence ends at "failed", without a dangling colon.
  operation_failed(what + " failed" + (why.empty() ? "" : ": " + why));
}

}  // namespace bkcli
