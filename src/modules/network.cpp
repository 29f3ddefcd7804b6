// The instrument's IPv4 address, subnet mask and gateway in registers 3-8 of target 0.
#include "modules/network.h"

#include <cstdio>
#include <cstring>

#include "device/device.h"

namespace bertkit {
namespace network {
namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// atoi over [p, end), modulo 2^16 (no overflow whatever the number of digits).
uint16_t piece_value(const char* p, const char* end) {
  while (p < end && is_space(*p)) ++p;
  bool negative = false;
  if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
  unsigned value = 0;
  for (; p < end && is_digit(*p); ++p) value = (value * 10u + static_cast<unsigned>(*p - '0')) & 0xFFFFu;
  return static_cast<uint16_t>(negative ? (0x10000u - value) & 0xFFFFu : value);
}

}  // namespace

int dotted_values(const char* text, uint16_t octets[4]) {
  const std::size_t length = std::strlen(text);
  const int wanted = length < 4 ? static_cast<int>(length) : 4;
  const char* piece = text;   // start of the current (finally: the last) piece
  bool pieces_left = true;
  for (int i = 0; i < wanted; ++i) {
    if (pieces_left) {
      const char* dot = std::strchr(piece, '.');
      const char* end = dot != nullptr ? dot : piece + std::strlen(piece);
      octets[i] = piece_value(piece, end);
      if (dot != nullptr) piece = dot + 1; else pieces_left = false;
    } else {
      octets[i] = is_digit(*piece) ? static_cast<uint16_t>(*piece - '0') : 0;
    }
  }
  return wanted;
}

bool format_dotted(uint16_t a, uint16_t b, char text[kReaderBufferSize]) {
  char full[32];
  const int n = std::snprintf(full, sizeof full, "%u.%u.%u.%u", a & 0xFFu, a >> 8, b & 0xFFu,
                              b >> 8);
  if (n < 0 || static_cast<std::size_t>(n) + 1 > kReaderBufferSize) {
    text[0] = '\0';
    return false;
  }
  std::memcpy(text, full, static_cast<std::size_t>(n) + 1);
  return true;
}

}  // namespace network

namespace {

// Registers of one setting: the one holding octets 1/2 and the one holding octets 3/4.
struct SettingRegisters {
  uint16_t first_pair, second_pair;
};
constexpr SettingRegisters kAddress{4, 3}, kMask{6, 5}, kGateway{8, 7};

// Writes the setting from dotted text, the pair registers in the order given; returns the
// second write's result, or 0 with no traffic when the text makes no address.
int write_setting(DODodi_VAZ& d, const char* text, bool first_pair_first,
                  const SettingRegisters& r) {
  uint16_t o[4] = {};
  if (network::dotted_values(text, o) < 4) return 0;
  const uint16_t low_pair = network::octet_pair(o[0], o[1]);
  const uint16_t high_pair = network::octet_pair(o[2], o[3]);
  if (first_pair_first) {
    d.WriteReg(0, r.first_pair, low_pair);
    return d.WriteReg(0, r.second_pair, high_pair) ? 1 : 0;
  }
  d.WriteReg(0, r.second_pair, high_pair);
  return d.WriteReg(0, r.first_pair, low_pair) ? 1 : 0;
}

// Reads the setting as dotted text; the second read's result, 0 when the text did not fit.
int read_setting(DODodi_VAZ& d, char* text, const SettingRegisters& r) {
  uint16_t a = 0, b = 0;
  d.ReadReg(0, r.first_pair, &a);
  const bool ok = d.ReadReg(0, r.second_pair, &b);
  const bool fits = network::format_dotted(a, b, text);
  return ok && fits ? 1 : 0;
}

}  // namespace

int DODodi_VAZ::ChangeIPConfiguration(const char* text) {
  return write_setting(*this, text, true, kAddress);
}

int DODodi_VAZ::SetEthIPMask(const char* text) { return write_setting(*this, text, false, kMask); }

int DODodi_VAZ::SetEthIPGateway(const char* text) {
  return write_setting(*this, text, false, kGateway);
}

int DODodi_VAZ::ReadIPConfiguration(char* text) { return read_setting(*this, text, kAddress); }

int DODodi_VAZ::ReadIPMask(char* text) { return read_setting(*this, text, kMask); }

int DODodi_VAZ::ReadGateway(char* text) { return read_setting(*this, text, kGateway); }

}  // namespace bertkit
