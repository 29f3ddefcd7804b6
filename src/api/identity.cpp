// Exports: identity, revisions, board memory, monitor, raw register access.
#include "api/device_table.h"

using namespace bertkit;

namespace {
// The revision text the library revision is read from.
constexpr const char kRevisionText[] = "$Revision: 7301 $";
}  // namespace

extern "C" {

// Needs no index and touches no instrument. Each digit shifts the total one decimal place: 7301
// builds up as 7, 73, 730, 7301. Other characters are skipped without ending the number, so digits
// in two places would run together, and "1.2" would give 12. Text without digits gives 0.0.
BERTKIT_API double APIGetAPIRev(void) {
  double value = 0.0;
  for (const char* c = kRevisionText; *c != '\0'; ++c)
    if (*c >= '0' && *c <= '9') value = value * 10.0 + (*c - '0');
  return value;
}

// There is no output pointer, so the return value is the only way back for both the ID and a
// failure. The serial number read below works the same way.
BERTKIT_API int APIReadBoardID(unsigned char index) {
  return forward<&DODodi_VAZ::ReadBoardID>(index);
}

BERTKIT_API int APIReadBoardSN(unsigned char index) {
  return forward<&DODodi_VAZ::ReadBoardSN>(index);
}

BERTKIT_API int APIWriteBoardSN(unsigned char index, int serial) {
  return forward<&DODodi_VAZ::WriteBoardSN>(index, serial);
}

// Unlike APIReadBoardSN, this keeps the 64-bit number and its valid flag apart from the return
// value. Both pointers go through need(), so neither is treated as optional.
BERTKIT_API int APIReadSerialNumber(unsigned char index, uint64_t* serial, int* valid) {
  return forward<&DODodi_VAZ::ReadSerialNumber>(index, need(serial), need(valid));
}

BERTKIT_API double APIReadFirmwareRevision(unsigned char index) {
  return forward<&DODodi_VAZ::ReadFirmwareRevision>(index);
}

BERTKIT_API double APITempRead(unsigned char index, int target) {
  return forward<&DODodi_VAZ::TempRead>(index, target);
}

// index is an int here, not an unsigned char, so it is not narrowed at the call. 256 reaches
// forward as 256, where the unsigned char exports would already have turned it into 0.
BERTKIT_API int APIMonitor(int index, int channel, unsigned char item, double* value) {
  return forward<&DODodi_VAZ::Monitor>(index, channel, item, need(value));
}

BERTKIT_API int APIWriteStatusToEEProm(unsigned char index, int channel, uint16_t item,
                                       double value) {
  return forward<&DODodi_VAZ::WriteStatusToEEProm>(index, channel, item, value);
}

// Reads one 16-bit word per call into value; the address is passed on without a range check here.
BERTKIT_API int APIReadEEPROMAddress(unsigned char index, uint32_t address, uint16_t* value) {
  return forward<&DODodi_VAZ::ReadEEPROMAddress>(index, address, need(value));
}

// The word is handed on as a double. Each uint16_t value from 0 to 65535 is exact in a double, so
// the conversion loses nothing.
BERTKIT_API int APIWriteEEPROMAddress(unsigned char index, uint32_t address, uint16_t value) {
  return forward<&DODodi_VAZ::WriteEEPROMAddress>(index, address, static_cast<double>(value));
}

BERTKIT_API int APICheckEQLRevision(unsigned char index, int* revision) {
  return forward<&DODodi_VAZ::CheckEQLRevision>(index, need(revision));
}

BERTKIT_API int APICheck61M_EQLHVRevision(unsigned char index, int* revision) {
  return forward<&DODodi_VAZ::Check61M_EQLHVRevision>(index, need(revision));
}

BERTKIT_API int APICheck61K_CleanJitRevision(unsigned char index, int* revision) {
  return forward<&DODodi_VAZ::Check61K_CleanJitRevision>(index, need(revision));
}

BERTKIT_API int APICheck61Mrv2_CleanJitRevision(unsigned char index, int* revision) {
  return forward<&DODodi_VAZ::Check61Mrv2_CleanJitRevision>(index, need(revision));
}

// The four results are told apart by position alone. Keep out1 to out4 in the same order here and
// in the member, since a swap would compile unnoticed.
BERTKIT_API int APICheckRHX_Revision(unsigned char index, int* out1, int* out2, int* out3,
                                     int* out4) {
  return forward<&DODodi_VAZ::CheckRHX_Revision>(index, need(out1), need(out2), need(out3),
                                                  need(out4));
}

BERTKIT_API int APICheck8WRevision(unsigned char index, int* out1, int* out2, int* out3,
                                   int* out4) {
  return forward<&DODodi_VAZ::Check8WRevision>(index, need(out1), need(out2), need(out3),
                                                need(out4));
}

BERTKIT_API int APICheck5306Jit_Revision(unsigned char index, int* out1, int* out2) {
  return forward<&DODodi_VAZ::Check5306Jit_Revision>(index, need(out1), need(out2));
}

BERTKIT_API int APICheck5306EVBRev(unsigned char index, int* revision) {
  return forward<&DODodi_VAZ::Check5306EVBRev>(index, need(revision));
}

BERTKIT_API int APICheck5306SundraeRev(unsigned char index, int* revision) {
  return forward<&DODodi_VAZ::Check5306SundraeRev>(index, need(revision));
}

// The answer comes back as the return value, unlike the revision checks above, which fill a
// pointer.
BERTKIT_API int APICheckBertJitisATE(unsigned char index) {
  return forward<&DODodi_VAZ::CheckBertJitisATE>(index);
}

// One pointer serves both directions, with write choosing between them. A caller that writes must
// therefore still pass the address of a variable, not a plain number.
BERTKIT_API int APIAccessBoardRegister(unsigned char index, unsigned char write,
                                       uint16_t target, uint16_t address, uint16_t* value) {
  return forward<&DODodi_VAZ::AccessBoardRegister>(index, write, target, address, need(value));
}

}  // extern "C"
