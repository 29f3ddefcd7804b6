#include "api/device_table.h"

namespace bertkit {
namespace {
// The 32 device objects: static storage, constructed in index order at load.
DODodi_VAZ g_devices[kDeviceCount];
}  // namespace

DODodi_VAZ* device_at(int index) {
  if (index < 0 || index >= kDeviceCount) return nullptr;
  return &g_devices[index];
}

}  // namespace bertkit
