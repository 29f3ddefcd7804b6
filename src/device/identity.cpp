// Board identity, serial numbers, revisions, temperature, status items and board memory.
#include <cstring>

#include "device/channel_rule.h"
#include "device/registers.h"

namespace bertkit {
namespace {
using namespace reg::identity;
}  // namespace

// BoardType takes the word even when the read fails. Connect ignores the return value: its own
// ExchangeWatch spots the failure, and it then puts BoardType back to 0.
int DODodi_VAZ::ReadBoardID() {
  ScratchWord = 0;
  bool ok = ReadReg(0, kBoardType, &ScratchWord);
  BoardType = ScratchWord;
  return ok ? ScratchWord : 0;
}

// The data readers below report their failure value when a read they rest on failed: a
// failed read holds the previous reply's value, which must not pass for the board's.
int DODodi_VAZ::ReadBoardSN() {
  // The two reads' own results are dropped, so the watch decides whether both halves arrived.
  ExchangeWatch watch(Hw);
  uint16_t low = 0, high = 0;
  ReadReg(0, kSerialLow, &low);
  ReadReg(0, kSerialHigh, &high);
  // A high word of 2 and a low word of 5 give 131077. The field is updated even when the method
  // goes on to return 0.
  BoardSerial = static_cast<uint32_t>(high) * 65536u + low;
  return watch.all_ok() ? static_cast<int>(BoardSerial) : 0;
}

// Splits the serial the way ReadBoardSN joins it: 131077 goes out as low word 5, then high word 2.
int DODodi_VAZ::WriteBoardSN(int serial) {
  const auto s = static_cast<uint32_t>(serial);
  WriteReg(0, kSerialLow, static_cast<uint16_t>(s & 0xFFFF));
  WriteReg(0, kSerialHigh, static_cast<uint16_t>(s >> 16));
  return 1;
}

int DODodi_VAZ::ReadSerialNumber(uint64_t* serial, int* valid) {
  ExchangeWatch watch(Hw);
  *serial = 0;
  uint16_t r[5] = {};
  for (int i = 0; i < 5; ++i) ReadReg(0, static_cast<uint16_t>(kSerialLow + i), &r[i]);
  // The fifth word guards the fourth by integer division: with r[3] = 7, any r[4] from 35 to 39
  // passes. Otherwise the serial falls back to the 32-bit one.
  if (r[4] / 5 == r[3]) {
    *valid = 1;
    *serial = (static_cast<uint64_t>(r[3]) << 48) | (static_cast<uint64_t>(r[2]) << 32) |
              (static_cast<uint64_t>(r[1]) << 16) | r[0];
  } else {
    *valid = 0;
    // Called for its effect on BoardSerial, which is then sign-extended, so a serial with bit 31
    // set fills the upper 32 bits with ones.
    ReadBoardSN();
    *serial = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(BoardSerial)));
  }
  return watch.all_ok() ? 1 : 0;
}

double DODodi_VAZ::ReadFirmwareRevision() {
  const bool ok = ReadReg(0, kFirmwareRevision, &ScratchWord);
  return ok ? ScratchWord / 10.0 : 0.0;
}

// The word is returned unscaled. Since 0.0 can be a reading or a failure, LastStatus tells them
// apart.
double DODodi_VAZ::TempRead(int target) {
  uint16_t w = 0;
  LastStatus = ReadReg(static_cast<uint16_t>(target), kTemperature, &w) ? 1 : 0;
  return LastStatus != 0 ? static_cast<double>(w) : 0.0;
}

int DODodi_VAZ::Monitor(int channel, uint8_t item, double* out) {
  channel = redirect_rule(*this, channel);
  // Comes after the redirect so that channel 0 wins for the rate whatever channel the rule chose.
  if (item == 1 && board().shared_line_rate) channel = 0;  // the board's one line rate
  uint8_t bytes[8];
  LastStatus = MonitorRead(channel, item, bytes) ? 1 : 0;
  // The bytes are taken as a double in host byte order. Use the value only when 1 is returned;
  // Connect substitutes a rate of 0.0 otherwise.
  std::memcpy(out, bytes, 8);
  return LastStatus;
}

int DODodi_VAZ::WriteStatusToEEProm(int channel, uint16_t item, double value) {
  return StatusItemWrite(channel, item, value);
}

int DODodi_VAZ::ReadEEPROMAddress(uint32_t address, uint16_t* out) {
  uint8_t area[128];
  // Only the first two bytes of the block are used, low byte first: 0x34, 0x12 give 0x1234.
  LastStatus = Hw.ReadMemoryBlock(0, address, area) ? 1 : 0;
  *out = static_cast<uint16_t>(area[0] | (area[1] << 8));
  return LastStatus;
}

// Stores all eight bytes of the double, so ReadEEPROMAddress at the same address yields its first
// two bytes as an integer, not the value.
int DODodi_VAZ::WriteEEPROMAddress(uint32_t address, double value) {
  uint8_t bytes[8];
  std::memcpy(bytes, &value, 8);
  return BoardMemoryWrite(address, bytes, 8);
}

// ---- revision checks: each returns 1 when every read it made succeeded (a value taken
// from a failed read is the previous reply's, not the board's revision) ----

int DODodi_VAZ::CheckEQLRevision(int* out) {
  uint16_t w = 0;
  bool ok = ReadReg(0, kRevision31, &w);
  *out = w;
  return ok ? 1 : 0;
}

int DODodi_VAZ::Check61M_EQLHVRevision(int* out) {
  uint16_t r30 = 0, r31 = 0;
  ExchangeWatch watch(Hw);
  ReadReg(0, kRevision30, &r30);
  // Any non-zero register 30 settles the answer as 2, and register 31 is then not read.
  if (r30 != 0) {
    *out = 2;
  } else {
    ReadReg(0, kRevision31, &r31);
    *out = r31 == kRevisionMarker ? 1 : 0;
  }
  Revisions.EqlHvRevision = *out;
  return watch.all_ok() ? 1 : 0;
}

int DODodi_VAZ::Check61K_CleanJitRevision(int* out) {
  uint16_t r31 = 0, r32 = 0;
  ExchangeWatch watch(Hw);
  ReadReg(0, kRevision31, &r31);
  // Register 31 takes precedence: with its marker present the result is 2, whatever register 32
  // holds.
  if (r31 == kRevisionMarker) {
    *out = 2;
  } else {
    ReadReg(0, kRevision32, &r32);
    *out = r32 == kRevisionMarker ? 1 : 0;
  }
  return watch.all_ok() ? 1 : 0;
}

int DODodi_VAZ::Check61Mrv2_CleanJitRevision(int* out) {
  uint16_t r30 = 0, r = 0;
  ExchangeWatch watch(Hw);
  ReadReg(0, kRevision30, &r30);
  // Register 30 picks which register is tested for the marker: zero gives 3 or 2 from register 31,
  // non-zero gives 1 or 0 from register 32.
  if (r30 == 0) {
    ReadReg(0, kRevision31, &r);
    *out = r == kRevisionMarker ? 3 : 2;
  } else {
    ReadReg(0, kRevision32, &r);
    *out = r == kRevisionMarker ? 1 : 0;
  }
  return watch.all_ok() ? 1 : 0;
}

int DODodi_VAZ::CheckRHX_Revision(int* out1, int* out2, int* out3, int* out4) {
  uint16_t r31 = 0, r32 = 0, r33 = 0, r38 = 0;
  ExchangeWatch watch(Hw);
  ReadReg(0, kRevision31, &r31);
  ReadReg(0, kRevision32, &r32);
  ReadReg(0, kRevision33, &r33);
  ReadReg(0, kRevision38, &r38);
  // The markers act as two bits, register 31 counting 1 and register 32 counting 2, so both
  // together give 3.
  const bool m31 = r31 == kRevisionMarker, m32 = r32 == kRevisionMarker;
  *out1 = (m31 && m32) ? 3 : m32 ? 2 : m31 ? 1 : 0;
  // Both 11 and 12 set out2, which Connect keeps as Ch3RedirectFlag; only 12 also sets out3.
  if (r33 == 12) {
    *out2 = 1;
    *out3 = 1;
  } else if (r33 == 11) {
    *out2 = 1;
    *out3 = 0;
  } else {
    *out2 = 0;
    *out3 = 0;
  }
  *out4 = r38 != 0xBADA ? 1 : 0;
  return watch.all_ok() ? 1 : 0;
}

int DODodi_VAZ::Check8WRevision(int* out1, int* out2, int* out3, int* out4) {
  uint16_t r57 = 0;
  // The word packs four fields: 0x46 gives 2, 1, 1 and 0. The remaining bits are ignored.
  bool ok = ReadReg(0, kRevision8W, &r57);
  *out1 = r57 & 0x3;
  *out2 = (r57 >> 2) & 1;
  *out3 = (r57 >> 6) & 1;
  *out4 = (r57 >> 7) & 1;
  return ok ? 1 : 0;
}

int DODodi_VAZ::Check5306Jit_Revision(int* out1, int* out2) {
  uint16_t r33 = 0, r30 = 0;
  ExchangeWatch watch(Hw);
  ReadReg(0, kRevision33, &r33);
  ReadReg(0, kRevision30, &r30);
  *out1 = r33;
  *out2 = r30;
  return watch.all_ok() ? 1 : 0;
}

int DODodi_VAZ::Check5306EVBRev(int* out) {
  uint16_t r31 = 0;
  ExchangeWatch watch(Hw);
  ReadReg(0, kRevision31, &r31);
  *out = r31;
  // A 1 in register 31 means the revision is in register 32, which replaces it.
  if (r31 == 1) {
    uint16_t r32 = 0;
    ReadReg(0, kRevision32, &r32);
    *out = r32;
    Revisions.EvbRevision = *out;
  }
  return watch.all_ok() ? 1 : 0;
}

// At connect the value lands in SundraeRevision, where 1 gives eight channels on boards whose row
// uses that rule.
int DODodi_VAZ::Check5306SundraeRev(int* out) {
  uint16_t r34 = 0;
  bool ok = ReadReg(0, kRevision34, &r34);
  *out = r34;
  return ok ? 1 : 0;
}

// Unlike the other checks, this returns the answer itself, so 0 means either a different word or a
// failed read.
int DODodi_VAZ::CheckBertJitisATE() {
  uint16_t r31 = 0;
  const bool ok = ReadReg(0, kRevision31, &r31);
  return ok && r31 == 0xCAFE ? 1 : 0;
}

}  // namespace bertkit
