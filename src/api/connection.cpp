// Exports: connection and application.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// Forwards connecting, disconnecting, application settings and restoring to the device object at
// the given index. C texts are copied into strings before the operation runs, and NULL counts as
// empty text rather than failing the call, so the operation itself must deal with an empty host or
// folder.
BERTKIT_API int APIConnect(unsigned char index, const char* host) {
  return forward<&DODodi_VAZ::Connect>(index, text(host));
}

BERTKIT_API int APIDisconnect(unsigned char index) {
  return forward<&DODodi_VAZ::Disconnect>(index);
}

BERTKIT_API bool APIConfigureApplication(unsigned char index, const char* clock_dir,
                                         const char* bathtub_dir, const char* eye_dir,
                                         int save_bathtub_files, int save_eye_files) {
  return forward<&DODodi_VAZ::ConfigureApplication>(index, text(clock_dir), text(bathtub_dir),
                                                     text(eye_dir), save_bathtub_files,
                                                     save_eye_files);
}

BERTKIT_API int APIRestoreAllConfig(unsigned char index) {
  return forward<&DODodi_VAZ::RestoreAllConfig>(index);
}

}  // extern "C"
