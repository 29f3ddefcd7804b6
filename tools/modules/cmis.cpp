// CMIS: QSFP-DD and OSFP modules.
//
// Memory map (lower memory 0-127; upper pages 128-255 selected by byte 127, the bank of
// pages 10h-1Fh by byte 126):
//   lower 0        identifier (SFF-8024)
//   lower 1        CMIS revision (bits 7-4 major, 3-0 minor)
//   lower 2        bit 7: flat memory (page 00h only)
//   lower 3        module state (bits 3-1)
//   lower 9        temperature flags (bits 0-3), Vcc flags (bits 4-7)
//   lower 14-15    temperature;  16-17 Vcc
//   lower 39-40    active firmware version, major and minor
//   lower 85       media type
//   lower 86-89    first application descriptor: host interface (SFF-8024), media
//                  interface, lane counts (host bits 7-4, media bits 3-0)
//   00h 129-144    vendor name;  145-147 OUI;  148-163 part number;  164-165 revision
//   00h 166-181    serial number;  182-189 date code
//   00h 202        cable assembly length (bits 7-6 multiplier 0.1/1/10/100 m, 5-0 value)
//   00h 200        power class (bits 7-5: class - 1);  201 maximum power, 0.25 W
//   00h 203        connector (SFF-8024)
//   00h 204-207    a passive copper cable's attenuation at 5, 7, 12.9 and 25.8 GHz, dB
//   00h 212        media interface technology (transmitter technology)
//   01h 128-129    inactive firmware version, major and minor
//   01h 132-136    lengths: SMF (bits 7-6: 0.1 or 1 km), OM5 2 m, OM4 2 m, OM3 2 m, OM2 m
//   01h 138-139    wavelength, 0.05 nm;  140-141 its tolerance, 0.005 nm
//   01h 160        lane monitors advertised (bit 0 TX bias, 1 TX power, 2 RX power;
//                  bits 3-4 bias scale x1/x2/x4)
//   02h 128-199    thresholds: temperature 128, Vcc 136, TX power 176, TX bias 184, RX power 192
//   11h 134        TX fault;  135 TX LOS;  136 TX CDR loss of lock;  137 TX adaptive
//                  equalisation fault;  138-145 TX power and TX bias flags;  146 RX LOS;
//                  147 RX CDR loss of lock;  148-151 RX power flags (one bit a lane)
//   11h 154-201    lane monitors, lanes 1-8: TX power 154, TX bias 170, RX power 186
#include "modules/memory_fields.h"
#include "modules/sff8024.h"

#include <cstdio>
#include <iterator>

namespace bkcli {

using namespace fields;
using sff8024::host_interface_text;

namespace {

// Lane flags kept as four bytes (high alarm, low alarm, high warning, low warning) with
// one bit per lane, lane 1 in bit 0 (CMIS page 11h).
Flags lane_flags_cmis(const MemoryPage* p, int first, int lane) {
  auto bit = [&](int k) { return ((byte_at(p, first + k) >> (lane - 1)) & 1) != 0; };
  return flags_of(bit(0), bit(1), bit(2), bit(3));
}

std::string version_text(const MemoryPage* p, int a) {
  if (p == nullptr || !p->holds(a, 2)) return "";
  return std::to_string(p->at(a)) + "." + std::to_string(p->at(a + 1));
}

// Revision, module state, firmware versions, power class, transmitter technology.
void identification(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0, const MemoryPage* p1) {
  if (lower != nullptr && lower->holds(0, 41)) {
    const int rev = lower->at(1);
    if (rev != 0) r.revision_compliance = "CMIS " + std::to_string(rev >> 4) + "." + std::to_string(rev & 0x0F);
    static const char* const kStates[] = {"reserved",   "ModuleLowPwr", "ModulePwrUp", "ModuleReady",
                                          "ModulePwrDn", "ModuleFault",  "reserved",    "reserved"};
    r.module_state = (lower->at(3) >> 1) & 0x07;
    r.module_state_name = kStates[*r.module_state];
    r.firmware_version = version_text(lower, 39);
  }
  if (p0 != nullptr && p0->holds(200, 13)) {
    r.power_class = 1 + (p0->at(200) >> 5);
    if (p0->at(201) != 0) r.max_power_w = p0->at(201) * 0.25;
    r.transmitter_technology = sff8024::transmitter_technology_text(p0->at(212));
    if (lower != nullptr && lower->holds(85) && lower->at(85) == 0x03)  // passive copper
      r.copper_attenuation = {{5.0, static_cast<double>(p0->at(204))}, {7.0, static_cast<double>(p0->at(205))},
                              {12.9, static_cast<double>(p0->at(206))}, {25.8, static_cast<double>(p0->at(207))}};
  }
  r.inactive_firmware_version = version_text(p1, 128);
  if (r.wavelength_nm) {
    if (auto tol = u16(p1, 140)) r.wavelength_tolerance_nm = *tol * 0.005;  // 01h 140-141
  }
}

}  // namespace

// CMIS: lower memory, page 00h (identity), 01h (lengths, wavelength, what is monitored),
// 02h (thresholds), 11h bank 0 (lane monitors and flags of lanes 1-8).
void decode_cmis(ModuleReport& r, const MemoryPage* lower, const MemoryPage* p0,
                 const MemoryPage* p1, const MemoryPage* p2, const MemoryPage* p11) {
  r.connector = byte_at(p0, 203);  // page 00h byte 203
  // Lower byte 85: media type; 86-89: the first application descriptor (host interface
  // 86, media interface 87, lane counts 88).
  static const char* const kMedia[] = {"undefined", "multimode fibre", "single-mode fibre",
                                       "passive copper", "active cable", "BASE-T"};
  const int media = byte_at(lower, 85);
  if (byte_at(lower, 86) != 0 && byte_at(lower, 86) != 0xFF) {
    char app[160];
    std::snprintf(app, sizeof app, "%s, media interface 0x%02x on %s, %d host / %d media lanes",
                  host_interface_text(byte_at(lower, 86)).c_str(), byte_at(lower, 87),
                  media < static_cast<int>(std::size(kMedia)) ? kMedia[media] : "reserved media",
                  byte_at(lower, 88) >> 4, byte_at(lower, 88) & 0x0F);
    r.compliance.push_back(app);
  }
  r.vendor_oui = oui_text(p0, 145);  // page 00h 145-147
  // Page 00h byte 202: cable assembly length, bits 7-6 multiplier (0.1, 1, 10, 100 m).
  const int cable = byte_at(p0, 202);
  if ((cable & 0x3F) != 0) {
    static const double kMultiplier[] = {0.1, 1.0, 10.0, 100.0};
    r.lengths.copper_m = (cable & 0x3F) * kMultiplier[cable >> 6];
  }
  // Page 01h: 132 SMF (bits 7-6: 0.1 or 1 km), 133 OM5, 134 OM4, 135 OM3 (2 m), 136 OM2 (m).
  const int smf = byte_at(p1, 132);
  if ((smf & 0x3F) != 0) r.lengths.smf_km = (smf & 0x3F) * ((smf >> 6) == 1 ? 1.0 : 0.1);
  r.lengths.om5_m = length(p1, 133, 2.0);
  r.lengths.om4_m = length(p1, 134, 2.0);
  r.lengths.om3_m = length(p1, 135, 2.0);
  r.lengths.om2_m = length(p1, 136, 1.0);
  if (auto wl = u16(p1, 138); wl && *wl != 0) r.wavelength_nm = *wl * 0.05;  // 138-139, 0.05 nm
  identification(r, lower, p0, p1);

  r.temperature_c = temperature(lower, 14);  // lower 14-15
  r.supply_v = volts(lower, 16);             // lower 16-17
  if (lower != nullptr) {
    // Lower byte 9: bit 0 temperature high alarm, 1 low alarm, 2 high warning, 3 low
    // warning; bits 4-7 the same for Vcc.
    const int f = byte_at(lower, 9);
    r.temperature_flags = flags_of(f & 0x01, f & 0x02, f & 0x04, f & 0x08);
    r.supply_flags = flags_of(f & 0x10, f & 0x20, f & 0x40, f & 0x80);
  }
  // Page 01h byte 160 advertises the lane monitors (bit 0 TX bias, bit 1 TX power, bit 2
  // RX power) and scales the bias (bits 3-4: x1, x2, x4).
  if (p1 == nullptr || !p1->holds(160)) return;
  const int advertised = p1->at(160);
  const double bias_scale = 1 << ((advertised >> 3) & 0x3);
  // Page 11h: TX power 154-169, TX bias 170-185 (2 uA units), RX power 186-201, lanes 1-8;
  // flags: 134 TX fault, 138-141 TX power, 142-145 TX bias, 146 RX LOS, 148-151 RX power.
  lanes_from(r, p11, 8, 170, 154, 186);
  for (auto& lane : r.lanes) {
    if ((advertised & 0x01) == 0) lane.tx_bias_ma.reset();
    if (lane.tx_bias_ma) *lane.tx_bias_ma *= bias_scale;
    if ((advertised & 0x02) == 0) lane.tx_power_mw.reset();
    if ((advertised & 0x04) == 0) lane.rx_power_mw.reset();
    if (p11 == nullptr) continue;
    const int bit = lane.lane - 1;
    lane.tx_fault = ((byte_at(p11, 134) >> bit) & 1) != 0;
    lane.tx_los = ((byte_at(p11, 135) >> bit) & 1) != 0;
    lane.tx_lol = ((byte_at(p11, 136) >> bit) & 1) != 0;
    lane.tx_eq_fault = ((byte_at(p11, 137) >> bit) & 1) != 0;
    lane.rx_los = ((byte_at(p11, 146) >> bit) & 1) != 0;
    lane.rx_lol = ((byte_at(p11, 147) >> bit) & 1) != 0;
    if (lane.tx_power_mw) lane.tx_power_flags = lane_flags_cmis(p11, 138, lane.lane);
    if (lane.tx_bias_ma) lane.tx_bias_flags = lane_flags_cmis(p11, 142, lane.lane);
    if (lane.rx_power_mw) lane.rx_power_flags = lane_flags_cmis(p11, 148, lane.lane);
  }
  // Page 02h: temperature 128, Vcc 136, TX power 176, TX bias 184, RX power 192.
  r.thresholds[kTemperature] = thresholds_at(p2, 128, temperature);
  r.thresholds[kSupply] = thresholds_at(p2, 136, volts);
  r.thresholds[kTxPower] = thresholds_at(p2, 176, milliwatts);
  r.thresholds[kTxBias] = thresholds_at(p2, 184, milliamps);
  r.thresholds[kRxPower] = thresholds_at(p2, 192, milliwatts);
  if (auto& t = r.thresholds[kTxBias]) {
    t->high_alarm *= bias_scale;
    t->low_alarm *= bias_scale;
    t->high_warning *= bias_scale;
    t->low_warning *= bias_scale;
  }
}

}  // namespace bkcli
