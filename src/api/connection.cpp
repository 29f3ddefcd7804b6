// Exports: connection and application.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

BERTKIT_API int APIConnect(unsigned char index, const char* host) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.Connect(host != nullptr ? std::string(host) : std::string());
  });
}

BERTKIT_API int APIDisconnect(unsigned char index) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Disconnect(); });
}

BERTKIT_API bool APIConfigureApplication(unsigned char index, const char* clock_dir,
                                         const char* bathtub_dir, const char* eye_dir,
                                         int save_bathtub_files, int save_eye_files) {
  return dispatch(index, false, [&](DODodi_VAZ& d) {
    auto text = [](const char* s) { return s != nullptr ? std::string(s) : std::string(); };
    return d.ConfigureApplication(text(clock_dir), text(bathtub_dir), text(eye_dir),
                                  save_bathtub_files, save_eye_files) != 0;
  });
}

}  // extern "C"
