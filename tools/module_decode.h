// Decoding of a pluggable module's management memory, in the manner of `ethtool -m`:
// SFF-8636 (QSFP), CMIS (QSFP-DD), SFF-8472 (SFP) and INF-8077i (XFP).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "output.h"

namespace bkcli {

enum class ModuleType { Qsfp, QsfpDd, Sfp, Xfp };
const char* module_type_name(ModuleType t);  // "qsfp", "qsfpdd", "sfp", "xfp"

// 128 or 256 bytes of one memory area as read, named the way the standard names it.
struct MemoryPage {
  std::string name;  // "lower memory", "page 00h", "A0h", ...
  int first = 0;     // module byte address of bytes[0]
  std::vector<uint8_t> bytes;
  // Byte at module address a (which must lie inside this page).
  uint8_t at(int a) const { return bytes[static_cast<std::size_t>(a - first)]; }
  bool holds(int a, int n = 1) const {
    return a >= first && a + n <= first + static_cast<int>(bytes.size());
  }
};

struct LaneMonitors {
  int lane = 0;  // 1-based, as the standards number lanes
  std::optional<double> tx_bias_ma, tx_power_mw, rx_power_mw;
};

struct ModuleReport {
  ModuleType type = ModuleType::Qsfp;
  std::string standard;
  int identifier = 0;
  std::string identifier_name;
  std::string vendor_name, part_number, revision, serial_number, date_code;
  std::optional<double> temperature_c, supply_v;
  std::vector<LaneMonitors> lanes;
  std::vector<std::string> notes;
  std::vector<MemoryPage> pages;
};

// The memory areas `type` needs, in the order read_module reads them.
struct PageRequest {
  std::string name;
  int first, length;
  int page, bank;  // page and bank select (CMIS, SFF-8636 and XFP page byte 127)
  int device;      // two-wire device address (SFP: 0xA0 or 0xA2), else 0
};
std::vector<PageRequest> pages_of(ModuleType type);

ModuleReport decode_module(ModuleType type, std::vector<MemoryPage> pages);

Json module_json(const ModuleReport& r, bool raw);
void print_module(const ModuleReport& r, bool raw);

// "0x0000: 18 00 ..." lines, 16 bytes each.
std::vector<std::string> hex_dump(const MemoryPage& page);

}  // namespace bkcli
