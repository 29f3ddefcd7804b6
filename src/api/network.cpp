// Exports: the instrument's network settings.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

BERTKIT_API int APIChangeIPConfiguration(unsigned char index, const char* address) {
  if (address == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ChangeIPConfiguration(address); });
}

BERTKIT_API int APISetEthIPMask(unsigned char index, const char* mask) {
  if (mask == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SetEthIPMask(mask); });
}

BERTKIT_API int APISetEthIPGateway(unsigned char index, const char* gateway) {
  if (gateway == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SetEthIPGateway(gateway); });
}

BERTKIT_API int APIreadIPConfiguration(unsigned char index, char* text) {
  if (text == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ReadIPConfiguration(text); });
}

BERTKIT_API int APIreadIPMask(unsigned char index, char* text) {
  if (text == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ReadIPMask(text); });
}

BERTKIT_API int APIreadGateway(unsigned char index, char* text) {
  if (text == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ReadGateway(text); });
}

}  // extern "C"
