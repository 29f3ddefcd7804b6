// Exports of the extension interface: bertkit's own functions beside the instrument's.
// They never go through an instrument call's bookkeeping, so they leave the last-error
// text of the index as the last instrument call left it.
#include "api/device_table.h"
#include "bertkit/bertkit_ext.h"

using namespace bertkit;

extern "C" {

BERTKIT_API int bertkit_set_timeout(unsigned char index, int milliseconds) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr || milliseconds < 0) return 0;
  d->Hw.set_timeout_ms(milliseconds);
  return 1;
}

BERTKIT_API int bertkit_set_trace(unsigned char index, const char* path) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  return d->Hw.set_trace_path(path) ? 1 : 0;
}

BERTKIT_API int bertkit_channel_count(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return -1;
  return d->ChannelCount;
}

BERTKIT_API const char* bertkit_last_error(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return "device index outside 0..31";
  return d->Hw.last_error();
}

BERTKIT_API double bertkit_line_rate(unsigned char index, int channel) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return -1.0;
  if (channel < 0 || channel >= d->ChannelCount || channel >= kChannelSlots) return -1.0;
  return d->ChannelLineRate[static_cast<std::size_t>(channel)];
}

#define BERTKIT_TEXT_(x) #x
#define BERTKIT_TEXT(x) BERTKIT_TEXT_(x)
BERTKIT_API const char* bertkit_version(void) {
  return BERTKIT_TEXT(BERTKIT_VERSION_MAJOR) "." BERTKIT_TEXT(BERTKIT_VERSION_MINOR) "." BERTKIT_TEXT(
      BERTKIT_VERSION_PATCH);
}

}  // extern "C"
