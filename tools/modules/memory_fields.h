// Reading fields out of management memory, the same way in every standard: text, date
// codes, 16-bit monitor values in their units, lengths, thresholds, flags. Used by the
// per-standard decoders (sff8472.cpp, sff8636.cpp, cmis.cpp, inf8077i.cpp), which are
// declared at the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "modules/module_decode.h"

namespace bkcli::fields {

const MemoryPage* find(const std::vector<MemoryPage>& pages, const std::string& name);

// Printable ASCII with the padding (spaces, NULs) at the end removed; a field holding
// other bytes is not text the module filled in, and is empty.
std::string text_field(const MemoryPage* p, int first, int length);
// Date code "YYMMDDLL" (8 bytes, the same in every standard): "2023-04-17" and lot "01".
void date_field(const MemoryPage* p, int first, std::string* date, std::string* lot);

std::optional<unsigned> u16(const MemoryPage* p, int a);  // big-endian
std::optional<double> temperature(const MemoryPage* p, int a);  // signed 1/256 degC
std::optional<double> volts(const MemoryPage* p, int a);        // 100 uV units
std::optional<double> milliamps(const MemoryPage* p, int a);    // 2 uA units
std::optional<double> milliwatts(const MemoryPage* p, int a);   // 0.1 uW units

// Lane monitors stored as three runs of 16-bit values (bias, TX power, RX power).
void lanes_from(ModuleReport& r, const MemoryPage* p, int lanes, int bias, int tx, int rx);

// One compliance byte: the names of its bits that are set, bit 7 first.
void bits_named(std::vector<std::string>& out, int byte, const char* const names[8]);
std::string oui_text(const MemoryPage* p, int a);  // "00:17:6a"
uint8_t byte_at(const MemoryPage* p, int a);       // 0 where the page is missing
// A length field: value x unit, absent when 0 (the module does not support it).
std::optional<double> length(const MemoryPage* p, int a, double unit);

// Four thresholds in the order every standard keeps them: high alarm, low alarm, high
// warning, low warning, each a 16-bit value read by `value`.
template <class Read>
std::optional<Thresholds> thresholds_at(const MemoryPage* p, int a, Read value) {
  if (p == nullptr || !p->holds(a, 8)) return std::nullopt;
  return Thresholds{*value(p, a), *value(p, a + 2), *value(p, a + 4), *value(p, a + 6)};
}

Flags flags_of(bool ha, bool la, bool hw, bool lw);

}  // namespace bkcli::fields

namespace bkcli {

// One decoder per standard: the fields beyond the identity that decode_module reads in
// the same way for all (identifier, vendor name, part, revision, serial, date code).
void decode_sff8472(ModuleReport& r, const MemoryPage* a0, const MemoryPage* a2);
void decode_sff8636(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0, const MemoryPage* p3);
void decode_cmis(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0,
                 const MemoryPage* p1, const MemoryPage* p2, const MemoryPage* p11);
void decode_inf8077i(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p1);

}  // namespace bkcli
