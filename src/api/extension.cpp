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

}  // extern "C"
