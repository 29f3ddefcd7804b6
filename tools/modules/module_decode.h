// Decoding of a pluggable module's management memory, in the manner of `ethtool -m`:
// SFF-8636 (QSFP), CMIS (QSFP-DD), SFF-8472 (SFP) and INF-8077i (XFP). One report and one
// JSON schema for every module type: a field a type does not have is absent (null).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "render/output.h"

namespace bkcli {

enum class ModuleType { Qsfp, QsfpDd, Sfp, Xfp };
const char* module_type_name(ModuleType t);  // "qsfp", "qsfpdd", "sfp", "xfp"
// The module type an identifier byte (SFF-8024) names, if any.
std::optional<ModuleType> type_from_identifier(int id);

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

// The four alarm and warning levels of one monitor, in the monitor's unit.
struct Thresholds {
  double high_alarm = 0, low_alarm = 0, high_warning = 0, low_warning = 0;
};
// Which of them the module flags as crossed.
struct Flags {
  bool high_alarm = false, low_alarm = false, high_warning = false, low_warning = false;
};

struct LaneMonitors {
  int lane = 0;  // 1-based, as the standards number lanes
  std::optional<double> tx_bias_ma, tx_power_mw, rx_power_mw;
  std::optional<Flags> tx_bias_flags, tx_power_flags, rx_power_flags;
  std::optional<bool> rx_los, tx_fault;
  // Where the standard keeps them (SFF-8636, CMIS): transmit input loss of signal, loss of
  // lock of the receive and transmit CDR, adaptive equalisation fault of the transmitter.
  std::optional<bool> tx_los, rx_lol, tx_lol, tx_eq_fault;
};

struct LinkLengths {  // what the module supports, per fibre type
  std::optional<double> smf_km, smf_m, om1_m, om2_m, om3_m, om4_m, om5_m, copper_m;
};

// The monitors that have thresholds: module temperature, supply, and the lane monitors.
enum Monitor { kTemperature, kSupply, kTxBias, kTxPower, kRxPower, kMonitors };
const char* monitor_key(Monitor m);  // "temperature_c", "supply_v", "tx_bias_ma", ...

struct ModuleReport {
  ModuleType type = ModuleType::Qsfp;
  std::string standard;
  int identifier = 0;
  std::string identifier_name;
  std::optional<int> connector;
  std::string connector_name;
  std::vector<std::string> compliance;  // transceiver compliance codes, by name
  std::optional<double> nominal_bit_rate_mbps;
  LinkLengths lengths;
  std::optional<double> wavelength_nm;
  std::string vendor_name, vendor_oui, part_number, revision, serial_number;
  std::string date_code, lot;  // "2024-01-15" and "01"
  // What `ethtool -m` prints beside the identity; absent (empty, null) where the standard
  // or the module has none.
  std::optional<int> extended_identifier;          // SFF-8472 A0h 1, SFF-8636 129, INF-8077i 129
  std::vector<std::string> extended_identifier_text;  // its meaning, one item a property
  std::optional<int> power_class;                  // 1-8 (SFF-8636, CMIS), 1-4 (INF-8077i)
  std::optional<double> max_power_w;
  std::optional<bool> high_power_class_enabled;    // SFF-8636 classes above 3.5 W
  std::optional<int> encoding;                     // code (INF-8077i: a bit map)
  std::string encoding_name;
  std::optional<int> rate_identifier;
  std::string rate_identifier_name;
  std::optional<double> bit_rate_margin_max_pct, bit_rate_margin_min_pct;  // SFF-8472
  std::optional<double> bit_rate_min_mbps, bit_rate_max_mbps;              // INF-8077i
  std::string transmitter_technology;
  std::optional<double> wavelength_tolerance_nm;   // +/- around wavelength_nm
  std::optional<bool> tx_cdr, rx_cdr;              // a clock and data recovery in the path
  std::string option_values;                       // "0x00 0x1a": the option bytes as read
  std::vector<std::string> options;                // the option bits set, by name
  std::string revision_compliance;                 // the standard's revision the module meets
  std::string firmware_version, inactive_firmware_version;  // CMIS "4.1"
  std::optional<int> module_state;                 // CMIS lower byte 3 bits 3-1
  std::string rx_power_measurement;                // "average" or "OMA"
  struct Attenuation {
    double frequency_ghz, attenuation_db;
  };
  std::vector<Attenuation> copper_attenuation;     // a copper cable's, where it gives them
  std::string module_state_name;                   // "ModuleReady", ...
  std::optional<double> temperature_c, supply_v;
  std::optional<Flags> temperature_flags, supply_flags;
  std::optional<Thresholds> thresholds[kMonitors];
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
// After the first area (lower memory) was read: the areas the module actually has (a
// flat-memory module has no upper pages but 00h).
std::vector<PageRequest> pages_present(ModuleType type, const MemoryPage& lower);

ModuleReport decode_module(ModuleType type, std::vector<MemoryPage> pages);

Json module_json(const ModuleReport& r, bool raw);
void print_module(const ModuleReport& r, bool raw);

// "0x0000: 18 00 ..." lines, 16 bytes each.
std::vector<std::string> hex_dump(const MemoryPage& page);

}  // namespace bkcli
