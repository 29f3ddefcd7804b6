/*
 * Turns the raw management memory of a pluggable module into a report and renders that as text or
 * JSON. pages_of lists the areas to read; decode_module takes them back as MemoryPage objects,
 * finds them by name and picks fields at the addresses a per-type Layout gives. The page names are
 * therefore keys: those in pages_of, the Layout tables and decode_module must match exactly. A
 * page or field that is absent becomes an empty string or an empty optional, which print_module
 * shows as "-" and module_json as "" or null.
 */
#include "module_decode.h"

#include <cmath>
#include <cstdio>

namespace bkcli {
namespace {

// Identifier byte values (SFF-8024).
std::string identifier_text(int id) {
  switch (id) {
    case 0x03: return "SFP/SFP+/SFP28";
    case 0x06: return "XFP";
    case 0x0C: return "QSFP";
    case 0x0D: return "QSFP+";
    case 0x11: return "QSFP28";
    case 0x18: return "QSFP-DD";
    case 0x19: return "OSFP";
    default: return "unknown";
  }
}

// The pointer leads into `pages` and holds only while that vector is unchanged; nullptr means no
// page has this name.
const MemoryPage* find(const std::vector<MemoryPage>& pages, const std::string& name) {
  for (const auto& p : pages)
    if (p.name == name) return &p;
  return nullptr;
}

// Printable ASCII with the padding (spaces, NULs) at the end removed; a field holding
// other bytes is not text the module filled in, and is empty.
std::string text_field(const MemoryPage* p, int first, int length) {
  // The whole field must lie inside the page; one that is cut off reads as empty, not as a shorter
  // text.
  if (p == nullptr || !p->holds(first, length)) return "";
  std::string s;
  for (int a = first; a < first + length; ++a) {
    const uint8_t c = p->at(a);
    // NUL passes and becomes a space, so "AB" followed by NULs ends as "AB", while a single 0xFF
    // empties the whole field.
    if (c != 0 && (c < 0x20 || c >= 0x7F)) return "";
    s += c == 0 ? ' ' : static_cast<char>(c);
  }
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// "YYMMDDLL" -> "2023-04-17, lot 01".
std::string date_field(const MemoryPage* p, int first) {
  const std::string raw = text_field(p, first, 8);
  // text_field has trimmed the end already, so fewer than six characters cannot hold a full date
  // and are returned as they stand.
  if (raw.size() < 6) return raw;
  std::string out = "20" + raw.substr(0, 2) + "-" + raw.substr(2, 2) + "-" + raw.substr(4, 2);
  // "230417 1" leaves " 1" after the date, which gives "2023-04-17, lot 1"; "230417" followed by
  // two spaces has no lot part.
  if (raw.size() > 6) {
    std::string lot = raw.substr(6);
    while (!lot.empty() && lot.front() == ' ') lot.erase(lot.begin());
    if (!lot.empty()) out += ", lot " + lot;
  }
  return out;
}

// Big-endian: the byte at `a` is the high one, so 0x19 0x80 gives 0x1980 = 6528. Both bytes must
// be in the page, else there is no value.
std::optional<unsigned> u16(const MemoryPage* p, int a) {
  if (p == nullptr || !p->holds(a, 2)) return std::nullopt;
  return (static_cast<unsigned>(p->at(a)) << 8) | p->at(a + 1);
}

// Signed 1/256 degC.
std::optional<double> temperature(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  // The cast must come before the division to keep the sign: 0x1980 gives 25.5, and 0xFF00 gives
  // -1.0 where the unsigned value would give 255.
  return static_cast<int16_t>(*v) / 256.0;
}
// 100 uV units.
std::optional<double> volts(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  // A raw 33000 is 3.3 V; the largest raw value, 65535, is 6.5535 V.
  return *v * 1e-4;
}
// 2 uA units.
std::optional<double> milliamps(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  // The result is in mA: a raw 3000 is 6 mA.
  return *v * 0.002;
}
// 0.1 uW units.
std::optional<double> milliwatts(const MemoryPage* p, int a) {
  auto v = u16(p, a);
  if (!v) return std::nullopt;
  // The result is in mW: a raw 10000 is 1 mW, which dbm_text shows as 0 dBm.
  return *v * 1e-4;
}

// Lane monitors stored as three runs of 16-bit values (bias, TX power, RX power).
void lanes_from(ModuleReport& r, const MemoryPage* p, int lanes, int bias, int tx, int rx) {
  // A missing page adds no lanes at all, whereas a page that is too short adds lanes whose values
  // are empty.
  if (p == nullptr) return;
  for (int i = 0; i < lanes; ++i)
    r.lanes.push_back({i + 1, milliamps(p, bias + 2 * i), milliwatts(p, tx + 2 * i),
                       milliwatts(p, rx + 2 * i)});
}

std::string value_or_dash(const std::optional<double>& v, int decimals, const char* unit = "") {
  if (!v) return "-";
  return format_fixed(*v, decimals) + (*unit != '\0' ? std::string(" ") + unit : "");
}

std::string dbm_text(const std::optional<double>& mw) {
  if (!mw) return "-";
  // The logarithm has no finite value at 0, so a dark lane gets a fixed text. 0.5 mW gives about
  // -3.01.
  return *mw > 0 ? format_fixed(10.0 * std::log10(*mw), 2) : "-inf";
}

std::string power_text(const std::optional<double>& mw) {
  if (!mw) return "-";
  return format_fixed(*mw, 4) + " mW / " + dbm_text(mw) + " dBm";
}

// A monitor value for JSON, rounded to the resolution of its unit.
Json optional_json(const std::optional<double>& v, double steps_per_unit) {
  // Null marks a value that could not be read, as distinct from a measured 0.
  if (!v) return nullptr;
  // With 10000 steps per unit the value snaps to the nearest 0.0001, which removes the binary
  // rounding noise left by factors such as 1e-4.
  return json_number(std::round(*v * steps_per_unit) / steps_per_unit);
}

}  // namespace

const char* module_type_name(ModuleType t) {
  switch (t) {
    case ModuleType::Qsfp: return "qsfp";
    case ModuleType::QsfpDd: return "qsfpdd";
    case ModuleType::Sfp: return "sfp";
    case ModuleType::Xfp: return "xfp";
  }
  return "";
}

// Each entry holds name, first address, length, page, bank and device. Upper pages start at
// address 128, and decode_module uses these same module addresses, not offsets into the bytes.
std::vector<PageRequest> pages_of(ModuleType type) {
  switch (type) {
    case ModuleType::Qsfp:
      return {{"lower page", 0, 128, 0, 0, 0}, {"page 00h", 128, 128, 0x00, 0, 0}};
    case ModuleType::QsfpDd:
      // Page 01h advertises the monitors and the bias scale; page 11h, bank 0 holds
      // the lane monitors of lanes 1-8. A flat-memory module has neither.
      return {{"lower memory", 0, 128, 0, 0, 0},
              {"page 00h", 128, 128, 0x00, 0, 0},
              {"page 01h", 128, 128, 0x01, 0, 0},
              {"page 11h", 128, 128, 0x11, 0, 0}};
    case ModuleType::Sfp:
      // The two areas are told apart by device address, not by page select, so both start at
      // address 0.
      return {{"A0h", 0, 256, 0, 0, 0xA0}, {"A2h", 0, 128, 0, 0, 0xA2}};
    case ModuleType::Xfp:
      return {{"lower memory", 0, 128, 0, 0, 0}, {"page 01h", 128, 128, 0x01, 0, 0}};
  }
  return {};
}

namespace {

// Where a standard keeps the identity fields and the module-level monitors (-1: none).
struct Layout {
  const char* standard;
  const char* id_page;    // identifier byte 0
  const char* text_page;  // vendor name, part, revision, serial, date code
  // Module byte addresses. Vendor, part and serial are read as 16 bytes and the date code as 8;
  // only the revision differs in length between the standards.
  int vendor, part, revision, revision_length, serial, date;
  const char* monitor_page;
  int temperature, supply;
};

// The tables are static, so the returned reference stays valid for the whole run.
const Layout& layout_of(ModuleType type) {
  static const Layout kQsfp{"SFF-8636", "lower page", "page 00h", 148, 168, 184, 2, 196, 212,
                            "lower page", 22, 26};
  static const Layout kCmis{"CMIS", "lower memory", "page 00h", 129, 148, 164, 2, 166, 182,
                            "lower memory", 14, 16};
  static const Layout kSfp{"SFF-8472", "A0h", "A0h", 20, 40, 56, 4, 68, 84, "A2h", 96, 98};
  static const Layout kXfp{"INF-8077i", "lower memory", "page 01h", 148, 168, -1, 0, 196, 212,
                           "lower memory", 96, -1};
  switch (type) {
    case ModuleType::Qsfp: return kQsfp;
    case ModuleType::QsfpDd: return kCmis;
    case ModuleType::Sfp: return kSfp;
    // XFP leaves the switch for the final return, which gives every ModuleType a layout.
    case ModuleType::Xfp: break;
  }
  return kXfp;
}

}  // namespace

ModuleReport decode_module(ModuleType type, std::vector<MemoryPage> pages) {
  ModuleReport r;
  r.type = type;
  // The pages move into the report before any look-up, because the pointers found below lead into
  // r.pages. Adding or removing pages after this point would leave them dangling.
  r.pages = std::move(pages);
  const auto& ps = r.pages;
  const Layout& l = layout_of(type);
  const MemoryPage* id = find(ps, l.id_page);
  const MemoryPage* text = find(ps, l.text_page);
  const MemoryPage* monitors = find(ps, l.monitor_page);
  r.standard = l.standard;
  // Without the identifier page this is 0, which identifier_text names "unknown".
  r.identifier = id && id->holds(0) ? id->at(0) : 0;
  r.identifier_name = identifier_text(r.identifier);
  r.vendor_name = text_field(text, l.vendor, 16);
  r.part_number = text_field(text, l.part, 16);
  if (l.revision >= 0) r.revision = text_field(text, l.revision, l.revision_length);
  r.serial_number = text_field(text, l.serial, 16);
  r.date_code = date_field(text, l.date);

  if (type == ModuleType::Sfp) {
    // A0h byte 92: bit 6 digital diagnostics implemented, bit 4 externally calibrated.
    const int ddm = id && id->holds(92) ? id->at(92) : 0;
    // Returning here leaves temperature, supply and lanes empty, whatever A2h holds. A byte of
    // 0x50 passes this test and gets the calibration note below.
    if ((ddm & 0x40) == 0) {
      r.notes.push_back("the module implements no digital diagnostics (A0h byte 92)");
      return r;
    }
    if ((ddm & 0x10) != 0)
      r.notes.push_back("externally calibrated: the monitor values are shown uncalibrated");
  }
  r.temperature_c = temperature(monitors, l.temperature);
  if (l.supply >= 0) r.supply_v = volts(monitors, l.supply);

  switch (type) {
    case ModuleType::Qsfp:  // lower page: RX power 34-41, TX bias 42-49, TX power 50-57
      // lanes_from takes the addresses in the order bias, TX power, RX power, which is not their
      // order in memory. Lane 3 has its bias at 42 + 2 * 2 = 46.
      lanes_from(r, monitors, 4, 42, 50, 34);
      break;
    case ModuleType::QsfpDd: {
      // Page 01h byte 160 advertises the lane monitors (bit 0 TX bias, bit 1 TX power,
      // bit 2 RX power) and scales the bias (bits 3-4: x1, x2, x4). Page 11h holds them:
      // TX power 154-169, TX bias 170-185 (2 uA units), RX power 186-201, lanes 1-8.
      const MemoryPage* p1 = find(ps, "page 01h");
      // Without the advertisement there is no telling which monitors are valid, so no lane is
      // reported.
      if (p1 == nullptr || !p1->holds(160)) break;
      const int advertised = p1->at(160);
      lanes_from(r, find(ps, "page 11h"), 8, 170, 154, 186);
      for (auto& lane : r.lanes) {
        if ((advertised & 0x01) == 0) lane.tx_bias_ma.reset();
        // With `advertised` 0x0F all three monitors are present and bits 3-4 hold 1, so the factor
        // is 2: a raw bias of 3000 becomes 6 mA and then 12 mA. A bias reset just above is
        // skipped.
        if (lane.tx_bias_ma) *lane.tx_bias_ma *= 1 << ((advertised >> 3) & 0x3);
        if ((advertised & 0x02) == 0) lane.tx_power_mw.reset();
        if ((advertised & 0x04) == 0) lane.rx_power_mw.reset();
      }
      break;
    }
    case ModuleType::Sfp:  // A2h: TX bias 100, TX power 102, RX power 104
      lanes_from(r, monitors, 1, 100, 102, 104);
      break;
    case ModuleType::Xfp:
      break;
  }
  return r;
}

std::vector<std::string> hex_dump(const MemoryPage& page) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < page.bytes.size(); i += 16) {
    char line[128];
    // The label is the module address, so a page with `first` 128 starts at 0x0080.
    int n = std::snprintf(line, sizeof line, "0x%04zX:", page.first + i);
    // The last line is shorter when the page length is no multiple of 16. A full line with a
    // four-digit address takes 7 + 16 * 3 = 55 characters, well within the buffer.
    for (std::size_t j = i; j < i + 16 && j < page.bytes.size(); ++j)
      n += std::snprintf(line + n, sizeof line - static_cast<std::size_t>(n), " %02x", page.bytes[j]);
    out.push_back(line);
  }
  return out;
}

Json module_json(const ModuleReport& r, bool raw) {
  Json j;
  j["type"] = module_type_name(r.type);
  j["standard"] = r.standard;
  j["identifier"] = r.identifier;
  j["identifier_name"] = r.identifier_name;
  j["vendor_name"] = r.vendor_name;
  j["part_number"] = r.part_number;
  // The XFP layout has no revision or supply address, so those keys are left out instead of being
  // written as empty or null.
  if (r.type != ModuleType::Xfp) j["revision"] = r.revision;
  j["serial_number"] = r.serial_number;
  j["date_code"] = r.date_code;
  // 256 steps per degree match the register's resolution, so 25.5 stays exact.
  j["temperature_c"] = optional_json(r.temperature_c, 256);
  if (r.type != ModuleType::Xfp) j["supply_v"] = optional_json(r.supply_v, 1e4);
  // Created as an array so that a module without lane monitors gives an empty list, not null.
  Json lanes = Json::array();
  for (const auto& l : r.lanes) {
    Json lane;
    lane["lane"] = l.lane;
    // The 2 uA units, scaled or not, are whole multiples of 0.001 mA, so 1000 steps lose nothing.
    lane["tx_bias_ma"] = optional_json(l.tx_bias_ma, 1e3);
    lane["tx_power_mw"] = optional_json(l.tx_power_mw, 1e4);
    lane["rx_power_mw"] = optional_json(l.rx_power_mw, 1e4);
    lanes.push_back(lane);
  }
  j["lanes"] = lanes;
  j["notes"] = r.notes;
  if (raw) {
    Json pages = Json::array();
    for (const auto& p : r.pages) {
      Json page;
      page["name"] = p.name;
      page["first"] = p.first;
      page["bytes"] = p.bytes;
      pages.push_back(page);
    }
    j["pages"] = pages;
  }
  return j;
}

void print_module(const ModuleReport& r, bool raw) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%02x", r.identifier);
  Fields f = {
      {"identifier", std::string(id) + " (" + r.identifier_name + ")"},
      {"standard", r.standard},
      {"vendor name", r.vendor_name},
      {"vendor part number", r.part_number},
  };
  if (r.type != ModuleType::Xfp) f.push_back({"vendor revision", r.revision});
  f.push_back({"vendor serial number", r.serial_number});
  f.push_back({"date code", r.date_code});
  f.push_back({"module temperature", value_or_dash(r.temperature_c, 2, "degrees C")});
  if (r.type != ModuleType::Xfp) f.push_back({"module voltage", value_or_dash(r.supply_v, 4, "V")});
  // A single lane joins the field list and several go into the table below; with no lanes, neither
  // is printed.
  if (r.lanes.size() == 1) {
    const LaneMonitors& l = r.lanes.front();
    f.push_back({"laser bias current", value_or_dash(l.tx_bias_ma, 3, "mA")});
    f.push_back({"transmit power", power_text(l.tx_power_mw)});
    f.push_back({"receiver signal power", power_text(l.rx_power_mw)});
  }
  for (const auto& n : r.notes) f.push_back({"note", n});
  // Runs after the last push_back so that it also covers text fields the module left blank.
  for (auto& field : f)
    if (field.second.empty()) field.second = "-";
  print_fields(f);
  if (r.lanes.size() > 1) {
    Table t({"lane", "bias mA", "TX mW", "TX dBm", "RX mW", "RX dBm"});
    for (const auto& l : r.lanes)
      t.add({std::to_string(l.lane), value_or_dash(l.tx_bias_ma, 3), value_or_dash(l.tx_power_mw, 4),
             dbm_text(l.tx_power_mw), value_or_dash(l.rx_power_mw, 4), dbm_text(l.rx_power_mw)});
    std::printf("\n");
    t.print();
  }
  if (!raw) return;
  for (const auto& p : r.pages) {
    std::printf("\n%s\n", p.name.c_str());
    for (const auto& l : hex_dump(p)) std::printf("  %s\n", l.c_str());
  }
  std::fflush(stdout);
}

}  // namespace bkcli
