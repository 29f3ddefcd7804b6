// SFF-8636: QSFP, QSFP+ and QSFP28 modules.
//
// Memory map (lower page 0-127, upper pages 128-255 selected by byte 127):
//   lower 0        identifier (SFF-8024)
//   lower 1        revision compliance
//   lower 2        status (bit 2: flat memory, no upper pages but 00h)
//   lower 3        RX LOS (bits 0-3: lanes 1-4), TX LOS (bits 4-7)
//   lower 4        TX fault (bits 0-3), TX adaptive equalisation fault (bits 4-7)
//   lower 5        RX CDR loss of lock (bits 0-3), TX CDR loss of lock (bits 4-7)
//   lower 6-7      temperature and Vcc flags (bits 7-4)
//   lower 9-14     lane flags: RX power 9-10, TX bias 11-12, TX power 13-14 (a nibble a lane)
//   lower 22-23    temperature;  26-27 Vcc
//   lower 34-57    lane monitors: RX power 34-41, TX bias 42-49, TX power 50-57
//   lower 93       power control (bit 2: classes 5-7 enabled, bit 3: class 8 enabled)
//   lower 107      maximum power of a class 8 module, 0.1 W
//   00h 128        identifier (copy)
//   00h 129        extended identifier: power class (bits 7-6 classes 1-4, bits 1-0
//                  classes 5-7, bit 5 class 8), bit 3 CDR in TX, bit 2 CDR in RX
//   00h 130        connector (SFF-8024)
//   00h 131        10/40G Ethernet compliance (bit 7: extended, in byte 192)
//   00h 139        encoding (SFF-8024, SFF-8636 column)
//   00h 140        nominal bit rate, 100 Mb/s (0xFF: byte 222 in 250 Mb/s)
//   00h 141        rate identifier (extended rate select compliance)
//   00h 142-146    lengths: SMF km, OM3 2 m, OM2 m, OM1 m, OM4 2 m (copper: m)
//   00h 147        device technology (bits 7-4 transmitter technology)
//   00h 148-163    vendor name;  165-167 OUI;  168-183 part number;  184-185 revision
//   00h 186-187    wavelength, 0.05 nm;  188-189 its tolerance, 0.005 nm (a copper cable:
//                  186-189 its attenuation at 2.5, 5.0, 7.0 and 12.9 GHz, dB)
//   00h 192        extended compliance (SFF-8024)
//   00h 196-211    serial number;  212-219 date code
//   00h 220        diagnostic monitoring type (bit 3: RX power an average, else OMA)
//   00h 222        nominal bit rate, 250 Mb/s
//   03h 128-199    thresholds: temperature 128, Vcc 144, RX power 176, TX bias 184, TX power 192
#include <cstdio>
#include <iterator>

#include "modules/memory_fields.h"
#include "modules/sff8024.h"

namespace bkcli {

using namespace fields;
using sff8024::extended_compliance_text;

namespace {

// Lane flags of SFF-8636: two lanes per byte, the odd lane in the high nibble (bits 7-4:
// high alarm, low alarm, high warning, low warning).
Flags lane_flags_8636(const MemoryPage* p, int first, int lane) {
  const int byte = byte_at(p, first + (lane - 1) / 2);
  const int nibble = (lane % 2 == 1) ? byte >> 4 : byte;
  return flags_of(nibble & 8, nibble & 4, nibble & 2, nibble & 1);
}

// Revision compliance (lower byte 1).
std::string revision_text(int v) {
  static const char* const kRevisions[] = {
      "revision not specified",      "SFF-8436 Rev 4.8 or earlier",
      "SFF-8436 Rev 4.8 or earlier, with byte 1 and bytes 186-189 as in SFF-8636",
      "SFF-8636 Rev 1.3 or earlier", "SFF-8636 Rev 1.4",
      "SFF-8636 Rev 1.5",            "SFF-8636 Rev 2.0",
      "SFF-8636 Rev 2.5, 2.6 or 2.7", "SFF-8636 Rev 2.8, 2.9 or 2.10"};
  if (v >= 0 && v < static_cast<int>(std::size(kRevisions))) return kRevisions[v];
  return "reserved";
}

// Extended identifier, encoding, rate identifier, transmitter technology, wavelength
// tolerance, CDR, power class and revision compliance.
void identification(ModuleReport& r, const MemoryPage* lower, const MemoryPage& p0, bool copper) {
  const int ext = p0.at(129);
  r.extended_identifier = ext;
  static const double kMaxPower[] = {1.5, 2.0, 2.5, 3.5, 4.0, 4.5, 5.0};
  if ((ext & 0x20) != 0) {  // class 8: its maximum in lower byte 107
    r.power_class = 8;
    if (const int p = byte_at(lower, 107); p != 0) r.max_power_w = p * 0.1;
  } else {
    r.power_class = (ext & 0x03) != 0 ? 4 + (ext & 0x03) : 1 + (ext >> 6);
    r.max_power_w = kMaxPower[*r.power_class - 1];
  }
  char power[64];
  if (r.max_power_w)
    std::snprintf(power, sizeof power, "power class %d, %.1f W max", *r.power_class, *r.max_power_w);
  else
    std::snprintf(power, sizeof power, "power class %d", *r.power_class);
  r.tx_cdr = (ext & 0x08) != 0;
  r.rx_cdr = (ext & 0x04) != 0;
  r.extended_identifier_text = {power, *r.tx_cdr ? "CDR present in TX" : "no CDR in TX",
                                *r.rx_cdr ? "CDR present in RX" : "no CDR in RX"};
  if ((ext & 0x10) != 0) r.extended_identifier_text.push_back("CLEI code present");
  if (lower != nullptr && lower->holds(93)) {
    // Byte 93 bit 2 enables classes 5-7, bit 3 class 8.
    const int control = lower->at(93);
    r.high_power_class_enabled = (control & (*r.power_class == 8 ? 0x08 : 0x04)) != 0;
    r.extended_identifier_text.push_back(*r.high_power_class_enabled
                                             ? "high power class (> 3.5 W) enabled"
                                             : "high power class (> 3.5 W) not enabled");
  }
  r.encoding = p0.at(139);
  r.encoding_name = sff8024::encoding_text(p0.at(139), sff8024::EncodingColumn::Sff8636);
  r.rate_identifier = p0.at(141);
  r.transmitter_technology = sff8024::transmitter_technology_text(p0.at(147) >> 4);
  if (!copper && r.wavelength_nm) {
    if (auto tol = u16(&p0, 188)) r.wavelength_tolerance_nm = *tol * 0.005;  // 188-189
  }
  if (copper)
    r.copper_attenuation = {{2.5, static_cast<double>(p0.at(186))}, {5.0, static_cast<double>(p0.at(187))},
                            {7.0, static_cast<double>(p0.at(188))}, {12.9, static_cast<double>(p0.at(189))}};
  if (lower != nullptr && lower->holds(1)) r.revision_compliance = revision_text(lower->at(1));
  r.rx_power_measurement = (p0.at(220) & 0x08) != 0 ? "average" : "OMA";
}

}  // namespace

// SFF-8636: lower page (monitors, flags), page 00h (identity), page 03h (thresholds).
void decode_sff8636(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0, const MemoryPage* p3) {
  r.connector = byte_at(p0, 130);
  // Page 00h byte 131: 10/40G Ethernet compliance; bit 7: extended, in byte 192.
  static const char* const kEth[8] = {nullptr, "10GBASE-LRM", "10GBASE-LR", "10GBASE-SR",
                                      "40GBASE-CR4", "40GBASE-SR4", "40GBASE-LR4",
                                      "40G active cable (XLPPI)"};
  const int eth = byte_at(p0, 131);
  bits_named(r.compliance, eth, kEth);
  if ((eth & 0x80) != 0) r.compliance.push_back(extended_compliance_text(byte_at(p0, 192)));
  // Byte 140: nominal rate in 100 Mb/s; 0xFF: byte 222 in 250 Mb/s.
  const int br = byte_at(p0, 140);
  if (br == 0xFF)
    r.nominal_bit_rate_mbps = byte_at(p0, 222) * 250.0;
  else if (br != 0)
    r.nominal_bit_rate_mbps = br * 100.0;
  // Byte 147 bits 7-4: transmitter technology; 0xA and above are copper cables.
  const bool copper = (byte_at(p0, 147) >> 4) >= 0x0A;
  r.lengths.smf_km = length(p0, 142, 1.0);   // byte 142: SMF, km
  r.lengths.om3_m = length(p0, 143, 2.0);    // byte 143: OM3, 2 m
  r.lengths.om2_m = length(p0, 144, 1.0);    // byte 144: OM2, m
  r.lengths.om1_m = length(p0, 145, 1.0);    // byte 145: OM1, m
  if (copper)
    r.lengths.copper_m = length(p0, 146, 1.0);  // byte 146: copper, m
  else
    r.lengths.om4_m = length(p0, 146, 2.0);     // byte 146: OM4, 2 m
  if (auto wl = u16(p0, 186); wl && *wl != 0 && !copper) r.wavelength_nm = *wl * 0.05;  // 186-187
  r.vendor_oui = oui_text(p0, 165);                                                      // 165-167
  if (p0 != nullptr && p0->holds(128, 128)) identification(r, lower, *p0, copper);

  r.temperature_c = temperature(lower, 22);  // lower 22-23
  r.supply_v = volts(lower, 26);             // lower 26-27
  lanes_from(r, lower, 4, 42, 50, 34);       // RX power 34-41, TX bias 42-49, TX power 50-57
  if (lower != nullptr) {
    // Byte 6: temperature flags, byte 7: Vcc flags (bits 7-4: high alarm, low alarm,
    // high warning, low warning); 9-10 RX power, 11-12 TX bias, 13-14 TX power per lane;
    // byte 3 bits 0-3 RX LOS, 4-7 TX LOS; byte 4 bits 0-3 TX fault, 4-7 TX adaptive
    // equalisation fault; byte 5 bits 0-3 RX CDR loss of lock, 4-7 TX; lane 1 lowest.
    const int t = byte_at(lower, 6), v = byte_at(lower, 7);
    r.temperature_flags = flags_of(t & 0x80, t & 0x40, t & 0x20, t & 0x10);
    r.supply_flags = flags_of(v & 0x80, v & 0x40, v & 0x20, v & 0x10);
    for (auto& l : r.lanes) {
      l.rx_power_flags = lane_flags_8636(lower, 9, l.lane);
      l.tx_bias_flags = lane_flags_8636(lower, 11, l.lane);
      l.tx_power_flags = lane_flags_8636(lower, 13, l.lane);
      auto bit = [&](int byte, int shift) { return ((byte_at(lower, byte) >> (shift + l.lane - 1)) & 1) != 0; };
      l.rx_los = bit(3, 0);
      l.tx_los = bit(3, 4);
      l.tx_fault = bit(4, 0);
      l.tx_eq_fault = bit(4, 4);
      l.rx_lol = bit(5, 0);
      l.tx_lol = bit(5, 4);
    }
  }
  // Page 03h: temperature 128, Vcc 144, RX power 176, TX bias 184, TX power 192.
  r.thresholds[kTemperature] = thresholds_at(p3, 128, temperature);
  r.thresholds[kSupply] = thresholds_at(p3, 144, volts);
  r.thresholds[kRxPower] = thresholds_at(p3, 176, milliwatts);
  r.thresholds[kTxBias] = thresholds_at(p3, 184, milliamps);
  r.thresholds[kTxPower] = thresholds_at(p3, 192, milliwatts);
}

}  // namespace bkcli
