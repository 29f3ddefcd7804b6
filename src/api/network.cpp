// Exports: the instrument's network settings.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// The text goes through need() like any other pointer, and its format is not checked at this
// level.
BERTKIT_API int APIChangeIPConfiguration(unsigned char index, const char* address) {
  return forward<&DODodi_VAZ::ChangeIPConfiguration>(index, need(address));
}

BERTKIT_API int APISetEthIPMask(unsigned char index, const char* mask) {
  return forward<&DODodi_VAZ::SetEthIPMask>(index, need(mask));
}

BERTKIT_API int APISetEthIPGateway(unsigned char index, const char* gateway) {
  return forward<&DODodi_VAZ::SetEthIPGateway>(index, need(gateway));
}

// The buffer belongs to the caller and no size is passed, so the member cannot learn how much room
// there is. It must hold the whole text with its terminator. The mask and gateway reads share this
// rule.
BERTKIT_API int APIreadIPConfiguration(unsigned char index, char* text) {
  return forward<&DODodi_VAZ::ReadIPConfiguration>(index, need(text));
}

BERTKIT_API int APIreadIPMask(unsigned char index, char* text) {
  return forward<&DODodi_VAZ::ReadIPMask>(index, need(text));
}

BERTKIT_API int APIreadGateway(unsigned char index, char* text) {
  return forward<&DODodi_VAZ::ReadGateway>(index, need(text));
}

}  // extern "C"
