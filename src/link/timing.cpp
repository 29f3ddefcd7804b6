/*
 * Supplies pauses and the default time-out, each reading its environment variable once, at first
 * use, so later changes have no effect.
 */
#include "link/timing.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace bertkit {
namespace {

bool env_flag(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' && *v != '0';
}

int env_timeout() {
  const char* v = std::getenv("BERTKIT_IO_TIMEOUT_MS");
  if (v == nullptr || *v == '\0') return kInstrumentTimeoutMs;
  char* end = nullptr;
  long ms = std::strtol(v, &end, 10);
  // The variable can only shorten the time-out; text after the digits is ignored, so "250x" gives
  // 250.
  if (end == v || ms <= 0 || ms > kInstrumentTimeoutMs) return kInstrumentTimeoutMs;
  return static_cast<int>(ms);
}

}  // namespace

void pause_ms(int ms) {
  static const bool no_pause = env_flag("BERTKIT_NO_PAUSE");
  if (no_pause || ms <= 0) return;
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int io_timeout_ms() {
  static const int timeout = env_timeout();
  return timeout;
}

}  // namespace bertkit
