/*
 * Turns the text of a PAM4 user pattern into 16-bit words and a list of 80-bit blocks, ready for a
 * caller to load into a chip. plan_pattern sizes the text, repeats it to fill the last block and
 * has parse_word build five words per block, digit by digit. A character outside the form stops
 * the plan, which then keeps the blocks parsed so far and stays incomplete.
 */
#include "signal/pam4_text.h"

namespace bertkit::pam4 {
namespace {

std::optional<unsigned> digit_value(char c, int form) {
  if (form == kHexForm) {
    if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
    return std::nullopt;
  }
  const char last = form == kSymbolForm ? '3' : '1';
  if (c >= '0' && c <= last) return static_cast<unsigned>(c - '0');
  return std::nullopt;
}

}  // namespace

std::size_t bits_per_char(int form) {
  if (form == kHexForm) return 4;
  if (form == kSymbolForm) return 2;
  return 1;
}

std::size_t chars_per_word(int form) { return 16 / bits_per_char(form); }

std::optional<uint16_t> parse_word(const char* chars, int form) {
  unsigned word = 0;
  const std::size_t n = chars_per_word(form);
  for (std::size_t i = 0; i < n; ++i) {
    const auto d = digit_value(chars[i], form);
    if (!d) return std::nullopt;
    if (form == kSymbolForm) {
      word |= *d << (2 * i);
    } else if (form == kHexForm) {
      // The digit is split so that "1B00" gives symbols 0, 1, 2, 3 and the word 0xE4, as
      // "01230000" does in symbol form.
      word |= ((*d >> 2) & 3u) << (4 * i);  // symbol 2i
      word |= (*d & 3u) << (4 * i + 2);     // symbol 2i+1
    } else {
      const std::size_t g = i / 4;
      word |= *d << (4 * g + 3 - i % 4);
    }
  }
  return static_cast<uint16_t>(word);
}

PatternPlan plan_pattern(const std::string& text, int form) {
  PatternPlan plan;
  plan.bits = text.size() * bits_per_char(form);
  if (text.empty() || plan.bits < kBitsPerBlock) return plan;
  // Rounded-up block count plus one: 100 bits give n = 3, and blocks 1 and 0 are planned.
  const std::size_t n = (plan.bits + kBitsPerBlock - 1) / kBitsPerBlock + 1;
  if (n >= kBlockLimit) return plan;

  // The tail of the last block is filled with the start of the pattern.
  std::string padded = text + text;
  while (padded.size() < kBitsPerBlock * n) padded += padded;

  const std::size_t width = chars_per_word(form);
  for (int k = static_cast<int>(n) - 2; k >= 0; --k) {
    BlockWords words{};
    for (std::size_t j = 0; j < words.size(); ++j) {
      const std::size_t position = 5 * static_cast<std::size_t>(k) + j;
      const auto w = parse_word(padded.data() + position * width, form);
      if (!w) return plan;
      words[j] = *w;
    }
    plan.blocks.emplace_back(k, words);
  }
  plan.complete = true;
  return plan;
}

}  // namespace bertkit::pam4
