// Exports: identity, revisions, board memory, monitor, raw register access.
#include "api/device_table.h"

using namespace bertkit;

namespace {
// The revision text the library revision is read from.
constexpr const char kRevisionText[] = "$Revision: 7301 $";
}  // namespace

extern "C" {

BERTKIT_API double APIGetAPIRev(void) {
  double value = 0.0;
  for (const char* c = kRevisionText; *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') value = value * 10.0 + (*c - '0');
  return value;
}

BERTKIT_API int APIReadBoardID(unsigned char index) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.ReadBoardID(); });
}

BERTKIT_API int APIReadBoardSN(unsigned char index) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.ReadBoardSN(); });
}

BERTKIT_API int APIWriteBoardSN(unsigned char index, int serial) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.WriteBoardSN(serial); });
}

BERTKIT_API int APIReadSerialNumber(unsigned char index, uint64_t* serial, int* valid) {
  if (!all_set({serial, valid})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ReadSerialNumber(serial, valid); });
}

BERTKIT_API double APIReadFirmwareRevision(unsigned char index) {
  return dispatch(index, 0.0, [](DODodi_VAZ& d) { return d.ReadFirmwareRevision(); });
}

BERTKIT_API double APITempRead(unsigned char index, int target) {
  return dispatch(index, 0.0, [&](DODodi_VAZ& d) { return d.TempRead(target); });
}

BERTKIT_API int APIMonitor(int index, int channel, unsigned char item, double* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Monitor(channel, item, value); });
}

BERTKIT_API int APIWriteStatusToEEProm(unsigned char index, int channel, uint16_t item,
                                       double value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.WriteStatusToEEProm(channel, item, value);
  });
}

BERTKIT_API int APIReadEEPROMAddress(unsigned char index, uint32_t address, uint16_t* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ReadEEPROMAddress(address, value); });
}

BERTKIT_API int APIWriteEEPROMAddress(unsigned char index, uint32_t address, uint16_t value) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.WriteEEPROMAddress(address, static_cast<double>(value));
  });
}

BERTKIT_API int APICheckEQLRevision(unsigned char index, int* revision) {
  if (revision == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.CheckEQLRevision(revision); });
}

BERTKIT_API int APICheck61M_EQLHVRevision(unsigned char index, int* revision) {
  if (revision == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Check61M_EQLHVRevision(revision); });
}

BERTKIT_API int APICheck61K_CleanJitRevision(unsigned char index, int* revision) {
  if (revision == nullptr) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.Check61K_CleanJitRevision(revision); });
}

BERTKIT_API int APICheck61Mrv2_CleanJitRevision(unsigned char index, int* revision) {
  if (revision == nullptr) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.Check61Mrv2_CleanJitRevision(revision); });
}

BERTKIT_API int APICheckRHX_Revision(unsigned char index, int* out1, int* out2, int* out3,
                                     int* out4) {
  if (!all_set({out1, out2, out3, out4})) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.CheckRHX_Revision(out1, out2, out3, out4); });
}

BERTKIT_API int APICheck8WRevision(unsigned char index, int* out1, int* out2, int* out3,
                                   int* out4) {
  if (!all_set({out1, out2, out3, out4})) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.Check8WRevision(out1, out2, out3, out4); });
}

BERTKIT_API int APICheck5306Jit_Revision(unsigned char index, int* out1, int* out2) {
  if (!all_set({out1, out2})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Check5306Jit_Revision(out1, out2); });
}

BERTKIT_API int APICheck5306EVBRev(unsigned char index, int* revision) {
  if (revision == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Check5306EVBRev(revision); });
}

BERTKIT_API int APICheck5306SundraeRev(unsigned char index, int* revision) {
  if (revision == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.Check5306SundraeRev(revision); });
}

BERTKIT_API int APICheckBertJitisATE(unsigned char index) {
  return dispatch(index, 0, [](DODodi_VAZ& d) { return d.CheckBertJitisATE(); });
}

BERTKIT_API int APIAccessBoardRegister(unsigned char index, unsigned char write,
                                       uint16_t target, uint16_t address, uint16_t* value) {
  if (value == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.AccessBoardRegister(write, target, address, value);
  });
}

}  // extern "C"
