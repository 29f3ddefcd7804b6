// Dotted-text conversions of the instrument's network settings (pure, no traffic).
#pragma once

#include <cstddef>
#include <cstdint>

namespace bertkit::network {

// Octet values of a dotted text, as the setters use them. The text is split at each ".";
// each piece is read like atoi (leading spaces, a sign, then digits; no digits give 0),
// kept modulo 2^16 since only 16 bits of each octet reach a register. One value is
// produced per character of the text: the pieces in order, then the first character of
// the last piece read as a digit (0 when it is none), repeated. Returns how many of the
// first four values the text produced (0..4); only a result of 4 makes an address.
int dotted_values(const char* text, uint16_t octets[4]);

// The register pair of octets (low, high): high x 256 + low, in 16 bits.
inline uint16_t octet_pair(uint16_t low, uint16_t high) {
  return static_cast<uint16_t>(high * 256u + low);
}

// The longest text the readers may write, its NUL included.
inline constexpr std::size_t kReaderBufferSize = 15;

// Writes "a.b.c.d" for the register words A (first octet low, second high) and B (third
// low, fourth high) with its NUL into text[0..14]. A text that needs 16 bytes is not
// written: text[0] becomes NUL and the result is false.
bool format_dotted(uint16_t a, uint16_t b, char text[kReaderBufferSize]);

}  // namespace bertkit::network
