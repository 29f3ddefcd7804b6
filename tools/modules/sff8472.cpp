// SFF-8472: SFP, SFP+ and SFP28 modules.
//
// Memory map (two-wire device addresses 0xA0 and 0xA2, 256 bytes each; the A2h bytes
// read are 0-127):
//   A0h 0        identifier (SFF-8024)
//   A0h 1        extended identifier (0x04: defined by the two-wire interface ID)
//   A0h 2        connector (SFF-8024)
//   A0h 3-10     transceiver compliance codes (3: 10G Ethernet and InfiniBand,
//                6: Ethernet, 8: SFP+ cable technology)
//   A0h 11       encoding (SFF-8024, SFF-8472 column)
//   A0h 12       nominal signalling rate, 100 MBd (0xFF: byte 66 in 250 MBd)
//   A0h 13       rate identifier
//   A0h 14-19    link lengths: SMF km, SMF 100 m, OM2 10 m, OM1 10 m, OM4 (copper: m), OM3 10 m
//   A0h 20-35    vendor name
//   A0h 36       extended compliance (SFF-8024)
//   A0h 37-39    vendor OUI
//   A0h 40-55    part number;  56-59 revision
//   A0h 60-61    laser wavelength, nm (a copper cable: cable compliance instead)
//   A0h 64-65    options (RX LOS, TX fault, TX disable, rate select, CDR, power level ...)
//   A0h 66-67    bit rate margins, % above and below nominal (byte 12 0xFF: 66 is the
//                nominal rate, 67 the margin both ways)
//   A0h 68-83    serial number;  84-91 date code
//   A0h 92       diagnostic monitoring type (bit 6 implemented, bit 4 externally calibrated,
//                bit 3 RX power an average, else OMA)
//   A0h 93       enhanced options (bit 7 alarm flags, bit 5 soft TX fault, bit 4 soft RX LOS)
//   A0h 94       SFF-8472 compliance (the revision the diagnostics follow)
//   A2h 0-39     thresholds: temperature, Vcc, TX bias, TX power, RX power (8 bytes each)
//   A2h 56-91    external calibration: Rx_PWR(4..0) floats 56-75; slope and offset of
//                TX bias 76, TX power 80, temperature 84, Vcc 88
//   A2h 96-105   live monitors: temperature, Vcc, TX bias, TX power, RX power
//   A2h 110      status (bit 2 TX fault, bit 1 RX LOS)
//   A2h 112-113  alarm flags;  116-117 warning flags
#include <bit>
#include <cmath>
#include <cstdio>
#include <iterator>

#include "modules/memory_fields.h"
#include "modules/sff8024.h"

namespace bkcli {

using namespace fields;
using sff8024::extended_compliance_text;

namespace {

std::string extended_identifier_text(int v) {
  if (v == 0x00) return "GBIC not specified / not MOD_DEF compliant";
  if (v == 0x04) return "GBIC/SFP defined by 2-wire interface ID";
  if (v <= 0x07) return "GBIC compliant with MOD_DEF " + std::to_string(v);
  return "unknown";
}

// Rate identifier (SFF-8472 table 5-6); the odd codes up to 0x0F are unspecified.
std::string rate_identifier_text(int v) {
  switch (v) {
    case 0x00: return "unspecified";
    case 0x01: return "4/2/1G Rate_Select and AS0/AS1 (SFF-8079)";
    case 0x02: return "8/4/2G Rx Rate_Select only (SFF-8431)";
    case 0x04: return "8/4/2G Tx Rate_Select only (SFF-8431)";
    case 0x06: return "8/4/2G independent Rx and Tx Rate_Select (SFF-8431)";
    case 0x08: return "16/8/4G Rx Rate_Select only (FC-PI-5)";
    case 0x0A: return "16/8/4G independent Rx and Tx Rate_Select (FC-PI-5)";
    case 0x0C: return "32/16/8G independent Rx and Tx Rate_Select (FC-PI-6)";
    case 0x0E: return "10/8G Rx and Tx Rate_Select, CDR operating or locking modes";
    case 0x10: return "64/32/16G independent Rx and Tx Rate_Select (FC-PI-7)";
    default: return v < 0x10 ? "unspecified" : "reserved";
  }
}

// SFF-8472 compliance (byte 94).
std::string compliance_revision_text(int v) {
  static const char* const kRevisions[] = {"9.3", "9.5", "10.2", "10.4", "11.0",
                                           "11.3", "11.4", "12.3", "12.4"};
  if (v == 0) return "diagnostics not included";
  if (v <= static_cast<int>(std::size(kRevisions)))
    return std::string("SFF-8472 Rev ") + kRevisions[v - 1];
  return "reserved";
}

// The fields beyond the identity that `ethtool -m` prints: extended identifier, encoding,
// rate identifier, bit rate margins, option bits, SFF-8472 compliance.
void identification(ModuleReport& r, const MemoryPage& a0, int br) {
  r.extended_identifier = a0.at(1);
  r.extended_identifier_text = {extended_identifier_text(a0.at(1))};
  r.encoding = a0.at(11);
  r.encoding_name = sff8024::encoding_text(a0.at(11), sff8024::EncodingColumn::Sff8472);
  r.rate_identifier = a0.at(13);
  r.rate_identifier_name = rate_identifier_text(a0.at(13));
  // Bytes 66-67: % above and below the nominal rate; with byte 12 at 0xFF, byte 66 holds
  // the rate itself and byte 67 the margin both ways.
  if (br == 0xFF) {
    r.bit_rate_margin_max_pct = a0.at(67);
    r.bit_rate_margin_min_pct = a0.at(67);
  } else {
    r.bit_rate_margin_max_pct = a0.at(66);
    r.bit_rate_margin_min_pct = a0.at(67);
  }
  // Bytes 64-65: option bits, byte 65 bit 1 first.
  char values[16];
  std::snprintf(values, sizeof values, "0x%02x 0x%02x", a0.at(64), a0.at(65));
  r.option_values = values;
  static const char* const kByte65[8] = {"receiver decision threshold implemented",
                                         "tunable transmitter technology",
                                         "RATE_SELECT implemented",
                                         "TX_DISABLE implemented",
                                         "TX_FAULT implemented",
                                         "RX_LOS implemented, inverted",
                                         "RX_LOS implemented",
                                         nullptr};
  static const char* const kByte64[8] = {nullptr, nullptr,
                                         "power level 3 requirement",
                                         "paging implemented",
                                         "retimer or CDR implemented",
                                         "cooled transceiver implemented",
                                         "power level 2 requirement",
                                         "linear receiver output implemented"};
  std::vector<std::string> b65, b64;
  bits_named(b65, a0.at(65), kByte65);
  bits_named(b64, a0.at(64), kByte64);
  r.options.assign(b65.rbegin(), b65.rend());  // in the order ethtool lists them
  r.options.insert(r.options.end(), b64.rbegin(), b64.rend());
  r.revision_compliance = compliance_revision_text(a0.at(94));
}

// The external calibration constants of A2h 56-91: RX power a polynomial of the count
// (Rx_PWR(4) .. Rx_PWR(0), IEEE 754 single precision), the others slope (unsigned 8.8
// fixed point) times the count plus offset (signed, in the monitor's own units).
struct ExternalCalibration {
  double rx[5];      // Rx_PWR(0) .. Rx_PWR(4): the coefficient of count^k
  double slope[4];   // temperature, Vcc, bias, TX power (the Monitor order)
  double offset[4];
  // The calibrated value of monitor k whose count is the 16-bit word at (p, a).
  std::optional<double> value(int k, const MemoryPage* p, int a) const {
    const auto word = u16(p, a);
    if (!word) return std::nullopt;
    static const double kUnit[kMonitors] = {1.0 / 256, 1e-4, 0.002, 1e-4, 1e-4};
    if (k == kRxPower) {
      double v = 0, x = 1;
      for (double c : rx) {
        v += c * x;
        x *= *word;
      }
      return v * kUnit[k];
    }
    // The temperature count is signed, the others unsigned.
    const double count = k == kTemperature ? static_cast<int16_t>(*word) : static_cast<double>(*word);
    return (slope[k] * count + offset[k]) * kUnit[k];
  }
};

std::optional<ExternalCalibration> external_calibration(const MemoryPage* a2) {
  if (a2 == nullptr || !a2->holds(56, 36)) return std::nullopt;
  ExternalCalibration c{};
  for (int k = 0; k < 5; ++k) {  // Rx_PWR(4) at 56 first, Rx_PWR(0) at 72
    const int a = 72 - 4 * k;
    const uint32_t bits = (static_cast<uint32_t>(a2->at(a)) << 24) | (static_cast<uint32_t>(a2->at(a + 1)) << 16) |
                          (static_cast<uint32_t>(a2->at(a + 2)) << 8) | a2->at(a + 3);
    c.rx[k] = std::bit_cast<float>(bits);
    if (!std::isfinite(c.rx[k])) return std::nullopt;
  }
  // Tx_I 76-79, Tx_PWR 80-83, T 84-87, V 88-91: slope then offset.
  const int kAt[4] = {84, 88, 76, 80};  // temperature, Vcc, bias, TX power
  for (int k = 0; k < 4; ++k) {
    c.slope[k] = *u16(a2, kAt[k]) / 256.0;
    c.offset[k] = static_cast<int16_t>(*u16(a2, kAt[k] + 2));
  }
  return c;
}

}  // namespace

// SFF-8472: A0h identity, A2h diagnostics.
void decode_sff8472(ModuleReport& r, const MemoryPage* a0, const MemoryPage* a2) {
  r.connector = byte_at(a0, 2);
  // A0h bytes 3-10: transceiver compliance codes; byte 36: extended compliance.
  static const char* const k10G[8] = {"10GBASE-ER", "10GBASE-LRM", "10GBASE-LR", "10GBASE-SR",
                                      "InfiniBand 1X SX", "InfiniBand 1X LX",
                                      "InfiniBand 1X copper active", "InfiniBand 1X copper passive"};
  static const char* const kEth[8] = {"BASE-PX", "BASE-BX10", "100BASE-FX", "100BASE-LX/LX10",
                                      "1000BASE-T", "1000BASE-CX", "1000BASE-LX", "1000BASE-SX"};
  static const char* const kCable[8] = {nullptr, nullptr, nullptr, nullptr,
                                        "active cable", "passive cable", nullptr, nullptr};
  bits_named(r.compliance, byte_at(a0, 3), k10G);
  bits_named(r.compliance, byte_at(a0, 6), kEth);
  bits_named(r.compliance, byte_at(a0, 8), kCable);
  if (byte_at(a0, 36) != 0) r.compliance.push_back(extended_compliance_text(byte_at(a0, 36)));
  // Byte 12: nominal rate in 100 MBd; 0xFF: byte 66 in 250 MBd.
  const int br = byte_at(a0, 12);
  if (br == 0xFF)
    r.nominal_bit_rate_mbps = byte_at(a0, 66) * 250.0;
  else if (br != 0)
    r.nominal_bit_rate_mbps = br * 100.0;
  // Byte 8 bits 2-3: a copper cable, whose byte 18 is its length and 60-61 no wavelength.
  const bool copper = (byte_at(a0, 8) & 0x0C) != 0;
  r.lengths.smf_km = length(a0, 14, 1.0);     // byte 14: SMF, km
  r.lengths.smf_m = length(a0, 15, 100.0);    // byte 15: SMF, 100 m
  r.lengths.om2_m = length(a0, 16, 10.0);     // byte 16: 50 um OM2, 10 m
  r.lengths.om1_m = length(a0, 17, 10.0);     // byte 17: 62.5 um OM1, 10 m
  if (copper)
    r.lengths.copper_m = length(a0, 18, 1.0);  // byte 18: copper, m
  else
    r.lengths.om4_m = length(a0, 18, 10.0);    // byte 18: OM4, 10 m
  r.lengths.om3_m = length(a0, 19, 10.0);     // byte 19: OM3, 10 m
  if (auto wl = u16(a0, 60); wl && *wl != 0 && !copper) r.wavelength_nm = *wl;  // 60-61, nm
  r.vendor_oui = oui_text(a0, 37);                                              // 37-39
  if (a0 != nullptr && a0->holds(0, 96)) identification(r, *a0, br);

  // A0h byte 92: bit 6 digital diagnostics implemented, bit 4 externally calibrated.
  const int ddm = byte_at(a0, 92);
  if ((ddm & 0x40) == 0) {
    r.notes.push_back("the module implements no digital diagnostics (A0h byte 92)");
    return;
  }
  // Bit 3: the receive power is an average (1) or OMA (0).
  r.rx_power_measurement = (ddm & 0x08) != 0 ? "average" : "OMA";
  // Bit 4: externally calibrated; the values and thresholds are A/D counts that the
  // constants in A2h 56-91 convert.
  std::optional<ExternalCalibration> cal;
  if ((ddm & 0x10) != 0) {
    cal = external_calibration(a2);
    r.notes.push_back(cal ? "externally calibrated: the monitor values and thresholds are converted with the "
                            "module's constants (A2h 56-91)"
                          : "externally calibrated, but the module's constants (A2h 56-91) are not numbers: "
                            "the monitor values and thresholds are shown uncalibrated");
  }
  using Read = std::optional<double> (*)(const MemoryPage*, int);
  auto reader = [&](int k, Read plain) {
    return [&cal, k, plain](const MemoryPage* p, int a) { return cal ? cal->value(k, p, a) : plain(p, a); };
  };
  const auto temp = reader(kTemperature, temperature), vcc = reader(kSupply, volts),
             bias = reader(kTxBias, milliamps), txp = reader(kTxPower, milliwatts),
             rxp = reader(kRxPower, milliwatts);
  r.temperature_c = temp(a2, 96);  // A2h 96-97
  r.supply_v = vcc(a2, 98);        // A2h 98-99
  if (a2 != nullptr) {             // A2h bias 100, TX power 102, RX power 104
    LaneMonitors l;
    l.lane = 1;
    l.tx_bias_ma = bias(a2, 100);
    l.tx_power_mw = txp(a2, 102);
    l.rx_power_mw = rxp(a2, 104);
    r.lanes.push_back(l);
  }
  // A2h 0-39: thresholds of temperature, Vcc, bias, TX power, RX power (8 bytes each).
  // Counts that are all 0 were never set: they stay 0 rather than become the offsets.
  auto set = [&](auto read, Read plain, int a) {
    bool zero = true;
    for (int i = 0; i < 8; ++i) zero = zero && byte_at(a2, a + i) == 0;
    return zero ? thresholds_at(a2, a, plain) : thresholds_at(a2, a, read);
  };
  r.thresholds[kTemperature] = set(temp, temperature, 0);
  r.thresholds[kSupply] = set(vcc, volts, 8);
  r.thresholds[kTxBias] = set(bias, milliamps, 16);
  r.thresholds[kTxPower] = set(txp, milliwatts, 24);
  r.thresholds[kRxPower] = set(rxp, milliwatts, 32);
  // A0h byte 93 bit 7: alarm and warning flags implemented; A2h 112-113 alarms, 116-117
  // warnings: bit 7 temperature high, 6 low, 5 Vcc high, 4 low, 3 bias high, 2 low,
  // 1 TX power high, 0 low; byte 113/117 bit 7 RX power high, 6 low.
  const int options = byte_at(a0, 93);
  if ((options & 0x80) != 0 && a2 != nullptr && !r.lanes.empty()) {
    const int a1 = byte_at(a2, 112), a2b = byte_at(a2, 113), w1 = byte_at(a2, 116), w2 = byte_at(a2, 117);
    r.temperature_flags = flags_of(a1 & 0x80, a1 & 0x40, w1 & 0x80, w1 & 0x40);
    r.supply_flags = flags_of(a1 & 0x20, a1 & 0x10, w1 & 0x20, w1 & 0x10);
    LaneMonitors& l = r.lanes.front();
    l.tx_bias_flags = flags_of(a1 & 0x08, a1 & 0x04, w1 & 0x08, w1 & 0x04);
    l.tx_power_flags = flags_of(a1 & 0x02, a1 & 0x01, w1 & 0x02, w1 & 0x01);
    l.rx_power_flags = flags_of(a2b & 0x80, a2b & 0x40, w2 & 0x80, w2 & 0x40);
  }
  // A0h byte 93 bits 5 and 4: soft TX fault and soft RX LOS in A2h byte 110 (bits 2, 1).
  if (a2 != nullptr && !r.lanes.empty()) {
    const int status = byte_at(a2, 110);
    if ((options & 0x20) != 0) r.lanes.front().tx_fault = (status & 0x04) != 0;
    if ((options & 0x10) != 0) r.lanes.front().rx_los = (status & 0x02) != 0;
  }
}

}  // namespace bkcli
