// The module decoder's entry points: which memory areas each module type has, and the
// identity fields every standard keeps (each at its own offsets); the rest of each
// standard is decoded in its own file (sff8472.cpp, sff8636.cpp, cmis.cpp, inf8077i.cpp),
// the code tables in sff8024.cpp, the report's JSON and text in module_report.cpp.
#include "modules/module_decode.h"

#include <cstdio>

#include "modules/memory_fields.h"
#include "modules/sff8024.h"

namespace bkcli {

using fields::date_field;
using fields::find;
using fields::text_field;

const char* module_type_name(ModuleType t) {
  switch (t) {
    case ModuleType::Qsfp: return "qsfp";
    case ModuleType::QsfpDd: return "qsfpdd";
    case ModuleType::Sfp: return "sfp";
    case ModuleType::Xfp: return "xfp";
  }
  return "";
}

std::optional<ModuleType> type_from_identifier(int id) {
  switch (id) {
    case 0x0C: case 0x0D: case 0x11: return ModuleType::Qsfp;
    case 0x18: case 0x19: case 0x1E: return ModuleType::QsfpDd;
    case 0x03: return ModuleType::Sfp;
    case 0x06: return ModuleType::Xfp;
    default: return std::nullopt;
  }
}

const char* monitor_key(Monitor m) {
  static const char* const kKeys[kMonitors] = {"temperature_c", "supply_v", "tx_bias_ma",
                                                "tx_power_mw", "rx_power_mw"};
  return kKeys[m];
}

std::vector<PageRequest> pages_of(ModuleType type) {
  switch (type) {
    case ModuleType::Qsfp:
      return {{"lower page", 0, 128, 0, 0, 0},
              {"page 00h", 128, 128, 0x00, 0, 0},
              {"page 03h", 128, 128, 0x03, 0, 0}};
    case ModuleType::QsfpDd:
      return {{"lower memory", 0, 128, 0, 0, 0},
              {"page 00h", 128, 128, 0x00, 0, 0},
              {"page 01h", 128, 128, 0x01, 0, 0},
              {"page 02h", 128, 128, 0x02, 0, 0},
              {"page 11h", 128, 128, 0x11, 0, 0}};
    case ModuleType::Sfp:
      return {{"A0h", 0, 256, 0, 0, 0xA0}, {"A2h", 0, 128, 0, 0, 0xA2}};
    case ModuleType::Xfp:
      return {{"lower memory", 0, 128, 0, 0, 0}, {"page 01h", 128, 128, 0x01, 0, 0}};
  }
  return {};
}

std::vector<PageRequest> pages_present(ModuleType type, const MemoryPage& lower) {
  std::vector<PageRequest> all = pages_of(type);
  // CMIS lower byte 2 bit 7, SFF-8636 lower byte 2 bit 2: flat memory, page 00h only.
  const int status = lower.holds(2) ? lower.at(2) : 0;
  if ((type == ModuleType::QsfpDd && (status & 0x80) != 0) ||
      (type == ModuleType::Qsfp && (status & 0x04) != 0))
    all.resize(2);
  return all;
}

ModuleReport decode_module(ModuleType type, std::vector<MemoryPage> pages) {
  ModuleReport r;
  r.type = type;
  r.pages = std::move(pages);
  const auto& ps = r.pages;
  // Identity fields: where each standard keeps them.
  struct Layout {
    const char* standard;
    const char* id_page;    // identifier byte 0
    const char* text_page;  // vendor name, part, revision, serial, date code
    int vendor, part, revision, revision_length, serial, date;
  };
  static const Layout kLayouts[] = {
      {"SFF-8636", "lower page", "page 00h", 148, 168, 184, 2, 196, 212},
      {"CMIS", "lower memory", "page 00h", 129, 148, 164, 2, 166, 182},
      {"SFF-8472", "A0h", "A0h", 20, 40, 56, 4, 68, 84},
      {"INF-8077i", "lower memory", "page 01h", 148, 168, 184, 2, 196, 212},
  };
  const Layout& l = kLayouts[static_cast<int>(type)];
  const MemoryPage* id = find(ps, l.id_page);
  const MemoryPage* text = find(ps, l.text_page);
  r.standard = l.standard;
  r.identifier = id && id->holds(0) ? id->at(0) : 0;
  r.identifier_name = sff8024::identifier_text(r.identifier);
  r.vendor_name = text_field(text, l.vendor, 16);
  r.part_number = text_field(text, l.part, 16);
  r.revision = text_field(text, l.revision, l.revision_length);
  r.serial_number = text_field(text, l.serial, 16);
  date_field(text, l.date, &r.date_code, &r.lot);

  switch (type) {
    case ModuleType::Qsfp: decode_sff8636(r, id, text, find(ps, "page 03h")); break;
    case ModuleType::QsfpDd:
      decode_cmis(r, id, text, find(ps, "page 01h"), find(ps, "page 02h"), find(ps, "page 11h"));
      break;
    case ModuleType::Sfp: decode_sff8472(r, id, find(ps, "A2h")); break;
    case ModuleType::Xfp: decode_inf8077i(r, id, text); break;
  }
  if (r.connector) r.connector_name = sff8024::connector_text(*r.connector);
  // Four thresholds that all read 0 were never set by the module (no monitor has its
  // alarm window at exactly 0): not a window of 0 to 0.
  static const char* const kNames[kMonitors] = {"temperature", "supply voltage", "laser bias",
                                                "transmit power", "receive power"};
  std::string unset;
  for (int m = 0; m < kMonitors; ++m) {
    auto& t = r.thresholds[m];
    if (t && t->high_alarm == 0 && t->low_alarm == 0 && t->high_warning == 0 && t->low_warning == 0) {
      t.reset();
      unset += (unset.empty() ? "" : ", ") + std::string(kNames[m]);
    }
  }
  if (!unset.empty()) r.notes.push_back("the module sets no thresholds of " + unset + " (all four read 0)");
  return r;
}

std::vector<std::string> hex_dump(const MemoryPage& page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < page.bytes.size(); i += 16) {
    char line[128];
    int n = std::snprintf(line, sizeof line, "0x%04zX:", page.first + i);
    for (std::size_t j = i; j < i + 16 && j < page.bytes.size(); ++j)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", page.bytes[j]);
    out.push_back(line);
  }
  return out;
}

}  // namespace bkcli
