// Why a call failed, as a number beside the failure text of the session. The values are
// those of enum bertkit_error of the extension interface and never change.
#pragma once

#include <cstdint>

namespace bertkit {

enum class ErrorCode : uint8_t {
  kNone = 0,
  kFailed = 1,
  kBadArgument = 2,
  kNotConnected = 3,
  kRefused = 4,
  kTimedOut = 5,
  kClosed = 6,
  kShortReply = 7,
  kProfileRefused = 8,
  kNotLocked = 9,
  kUnsupported = 10,
  kNoSuchChannel = 11,
  kNetwork = 12,
  kInternal = 13,
};

// The code of a socket error number: refused, timed out, closed (reset, broken pipe), or
// another network failure.
ErrorCode error_code_of_errno(int err);

}  // namespace bertkit
