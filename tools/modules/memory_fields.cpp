/*
 * Turns the raw bytes of a memory page into typed values for the decoders. The readers that take a
 * page check the pointer and the range first, so a missing or short page gives an empty result and
 * not a read outside the buffer. The monitor readers build on u16 and differ in sign and scale;
 * lanes_from calls them for each lane, and length builds on byte_at. No state is kept between
 * calls.
 */
#include "modules/memory_fields.h"

#include <cstdio>

namespace bkcli::fields {

const MemoryPage* find(const std::vector<MemoryPage>& pages, const std::string& name) {
  for (const auto& p : pages)
    if (p.name == name) return &p;
  return nullptr;
}

std::string text_field(const MemoryPage* p, int first, int length) {
  if (p == nullptr || !p->holds(first, length)) return "";
  std::string s;
  for (int a = first; a < first + length; ++a) {
    const uint8_t c = p->at(a);
    // One control or non-ASCII byte rejects the whole field; NUL passes because it serves as
    // padding and becomes a space.
    if (c != 0 && (c < 0x20 || c >= 0x7F)) return "";
    s += c == 0 ? ' ' : static_cast<char>(c);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

void date_field(const MemoryPage* p, int first, std::string* date, std::string* lot) {
  const std::string raw = text_field(p, first, 8);
  // Too short to hold YYMMDD: the text is kept as it stands and the lot is left untouched.
  if (raw.size() < 6) {
    *date = raw;
    return;
  }
  *date = "20" + raw.substr(0, 2) + "-" + raw.substr(2, 2) + "-" + raw.substr(4, 2);
  std::string l = raw.substr(6);
  while (!l.empty() && l.front() == ' ') l.erase(l.begin());
  *lot = l;
}

std::optional<unsigned> u16(const MemoryPage* p, int a) {
  if (p == nullptr || !p->holds(a, 2)) return std::nullopt;
  return (static_cast<unsigned>(p->at(a)) << 8) | p->at(a + 1);
}

std::optional<double> temperature(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  // The cast restores the sign: 0xFF80 becomes -128 and reads as -0.5.
  return static_cast<int16_t>(*v) / 256.0;
}
std::optional<double> volts(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return *v * 1e-4;
}
std::optional<double> milliamps(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return *v * 0.002;
}
std::optional<double> milliwatts(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  return *v * 1e-4;
}

void lanes_from(ModuleReport& r, const MemoryPage* p, int lanes, int bias, int tx, int rx) {
  if (p == nullptr) return;
  for (int i = 0; i < lanes; ++i) {
    LaneMonitors l;
    l.lane = i + 1;
    // Values of one kind lie two bytes apart: with bias at 100, lane 2 is read from 102.
    l.tx_bias_ma = milliamps(p, bias + 2 * i);
    l.tx_power_mw = milliwatts(p, tx + 2 * i);
    l.rx_power_mw = milliwatts(p, rx + 2 * i);
    r.lanes.push_back(l);
  }
}

void bits_named(std::vector<std::string>& out, int byte, const char* const names[8]) {
  for (int bit = 7; bit >= 0; --bit)
    if ((byte >> bit) & 1 && names[7 - bit] != nullptr) out.push_back(names[7 - bit]);
}

std::string oui_text(const MemoryPage* p, int a) {
  if (p == nullptr || !p->holds(a, 3)) return "";
  char text[16];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x", p->at(a), p->at(a + 1), p->at(a + 2));
  return text;
}

uint8_t byte_at(const MemoryPage* p, int a) { return p != nullptr && p->holds(a) ? p->at(a) : 0; }

std::optional<double> length(const MemoryPage* p, int a, double unit) {
  // byte_at gives 0 for a missing page too, so both cases end as absent.
  const int v = byte_at(p, a);
  if (v == 0) return std::nullopt;
  return v * unit;
}

Flags flags_of(bool ha, bool la, bool hw, bool lw) { return Flags{ha, la, hw, lw}; }

}  // namespace bkcli::fields
