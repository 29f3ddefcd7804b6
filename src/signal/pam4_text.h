// Free-length PAM4 user patterns given as text: the bit count, the block plan and the
// three text forms of a 16-bit word. Pure computation, no traffic.
//
// Forms: 1 = PAM4 symbol digits "0".."3" (8 per word, character i is symbol i, bits 2i and
// 2i+1), 2 = hexadecimal digits (4 per word, digit i gives symbol 2i its upper two bits and
// symbol 2i+1 its lower two), any other = binary digits (16 per word, in groups of four:
// the first character of group g is bit 4g+3, the last bit 4g).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace bertkit::pam4 {

inline constexpr std::size_t kBitsPerBlock = 80;
inline constexpr std::size_t kBlockLimit = 416;  // ceiling(bits / 80) + 1 must stay below
inline constexpr int kSymbolForm = 1;
inline constexpr int kHexForm = 2;

using BlockWords = std::array<uint16_t, 5>;

struct PatternPlan {
  bool complete = false;  // every block parsed; false also for a text refused outright
  std::size_t bits = 0;
  // Blocks in the order they are loaded (block n-2 first, block 0 last), up to the first
  // block holding a character outside the form.
  std::vector<std::pair<int, BlockWords>> blocks;
};

std::size_t bits_per_char(int form);
std::size_t chars_per_word(int form);
// One 16-bit word from the first chars_per_word(form) characters of `chars`.
std::optional<uint16_t> parse_word(const char* chars, int form);
PatternPlan plan_pattern(const std::string& text, int form);

}  // namespace bertkit::pam4
