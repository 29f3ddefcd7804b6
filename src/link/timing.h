// Pauses and socket time-outs of the instrument link.
//
// Every pause the instrument needs goes through pause_ms(), and every socket time-out
// through io_timeout_ms(), so that the test suite can switch pauses off and shorten the
// 100000 ms time-outs through the environment of the process:
//   BERTKIT_NO_PAUSE=1        pauses return at once
//   BERTKIT_IO_TIMEOUT_MS=N   send and receive time-outs of new sessions, in ms
// Neither is set in production, where every pause and time-out keeps its full length.
#pragma once

namespace bertkit {

inline constexpr int kInstrumentTimeoutMs = 100000;

void pause_ms(int ms);
int io_timeout_ms();

}  // namespace bertkit
