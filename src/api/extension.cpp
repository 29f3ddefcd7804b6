// Exports of the extension interface: bertkit's own functions beside the instrument's.
// They never go through an instrument call's bookkeeping, so they leave the last-error
// text of the index as the last instrument call left it.
#include <cstring>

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
  if (d == nullptr || !d->Hw.is_open() || !d->Identified) return -1;
  return d->ChannelCount;
}

BERTKIT_API const char* bertkit_last_error(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return "device index outside 0..31";
  return d->Hw.last_error();
}

BERTKIT_API double bertkit_line_rate(unsigned char index, int channel) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open() || !d->Identified) return -1.0;
  if (channel < 0 || channel >= d->ChannelCount || channel >= kChannelSlots) return -1.0;
  return d->ChannelLineRate[static_cast<std::size_t>(channel)];
}

// ---- the link: reply lengths and identity ----

BERTKIT_API int bertkit_identified(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  return d != nullptr && d->Hw.is_open() && d->Identified ? 1 : 0;
}

BERTKIT_API int bertkit_reply_lengths(unsigned char index, char* text, int size) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || text == nullptr || size <= 0) return -1;
  char all[192];
  d->Hw.reply_lengths_text(all, sizeof all);
  const std::size_t n = std::strlen(all);
  if (n + 1 > static_cast<std::size_t>(size)) return -1;
  std::memcpy(text, all, n + 1);
  return static_cast<int>(n);
}

BERTKIT_API int bertkit_set_reply_lengths(unsigned char index, const char* text) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  return d->Hw.set_reply_lengths(text) ? 1 : 0;
}

#define BERTKIT_TEXT_(x) #x
#define BERTKIT_TEXT(x) BERTKIT_TEXT_(x)
BERTKIT_API const char* bertkit_version(void) {
  return BERTKIT_TEXT(BERTKIT_VERSION_MAJOR) "." BERTKIT_TEXT(BERTKIT_VERSION_MINOR) "." BERTKIT_TEXT(
      BERTKIT_VERSION_PATCH);
}

}  // extern "C"
