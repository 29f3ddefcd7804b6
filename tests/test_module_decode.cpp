// The module decoder against the standards' byte offsets: each field is planted at the
// offset its standard gives and must come back decoded, in its unit.
#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "modules/module_decode.h"

using namespace bkcli;

namespace {

struct Image {
  std::vector<MemoryPage> pages;
  MemoryPage& page(const std::string& name) {
    for (auto& p : pages)
      if (p.name == name) return p;
    throw std::runtime_error("no page " + name);
  }
  void put(const std::string& name, int address, std::initializer_list<int> bytes) {
    MemoryPage& p = page(name);
    for (int b : bytes) p.bytes[static_cast<std::size_t>(address++ - p.first)] = static_cast<uint8_t>(b);
  }
  void word(const std::string& name, int address, int value) {
    put(name, address, {(value >> 8) & 0xFF, value & 0xFF});
  }
  void text(const std::string& name, int address, const std::string& s, int length) {
    for (int i = 0; i < length; ++i)
      put(name, address + i, {i < static_cast<int>(s.size()) ? s[static_cast<std::size_t>(i)] : ' '});
  }
};

Image blank(ModuleType type) {
  Image im;
  for (const auto& r : pages_of(type))
    im.pages.push_back({r.name, r.first, std::vector<uint8_t>(static_cast<std::size_t>(r.length), 0)});
  return im;
}

// Thresholds planted as high alarm, low alarm, high warning, low warning.
void thresholds(Image& im, const std::string& page, int first, std::initializer_list<int> words) {
  for (int w : words) {
    im.word(page, first, w);
    first += 2;
  }
}

void expect_thresholds(const ModuleReport& r, Monitor m, double ha, double la, double hw, double lw) {
  ASSERT_TRUE(r.thresholds[m].has_value()) << monitor_key(m);
  EXPECT_DOUBLE_EQ(r.thresholds[m]->high_alarm, ha) << monitor_key(m);
  EXPECT_DOUBLE_EQ(r.thresholds[m]->low_alarm, la) << monitor_key(m);
  EXPECT_DOUBLE_EQ(r.thresholds[m]->high_warning, hw) << monitor_key(m);
  EXPECT_DOUBLE_EQ(r.thresholds[m]->low_warning, lw) << monitor_key(m);
}

}  // namespace

TEST(ModuleDecode, Sff8472) {
  Image im = blank(ModuleType::Sfp);
  im.put("A0h", 0, {0x03, 0x04, 0x07, 0x20});  // identifier, ext, LC, 10GBASE-LR (byte 3 bit 5)
  im.put("A0h", 6, {0x01});                    // 1000BASE-SX
  im.put("A0h", 12, {0xFF});                   // nominal rate: byte 66 x 250 MBd
  im.put("A0h", 66, {100});
  im.put("A0h", 14, {10, 100, 8, 3, 5, 30});   // SMF 10 km / 10 km, OM2 80, OM1 30, OM4 50, OM3 300 m
  im.put("A0h", 36, {0x02});                   // extended: 100GBASE-SR4 or 25GBASE-SR
  im.put("A0h", 37, {0x00, 0x17, 0x6A});       // OUI
  im.word("A0h", 60, 1310);                    // wavelength, nm
  im.text("A0h", 20, "ACME", 16);
  im.text("A0h", 84, "23041799", 8);           // date code and lot
  im.put("A0h", 92, {0x40, 0xB0});             // diagnostics; alarm flags, soft TX fault, soft LOS
  thresholds(im, "A2h", 0, {0x5000, 0xF600, 0x4600, 0x0000});  // 80, -10, 70, 0 C
  thresholds(im, "A2h", 8, {36000, 30000, 35000, 31000});      // V in 100 uV
  thresholds(im, "A2h", 16, {6000, 500, 5000, 1000});          // mA in 2 uA
  thresholds(im, "A2h", 24, {10000, 1000, 8000, 1600});        // mW in 0.1 uW
  thresholds(im, "A2h", 32, {12000, 100, 10000, 200});
  im.word("A2h", 96, 0x1E80);                  // 30.5 C
  im.word("A2h", 98, 33000);
  im.word("A2h", 100, 3000);
  im.word("A2h", 102, 5000);
  im.word("A2h", 104, 4000);
  im.put("A2h", 110, {0x06});                  // TX fault and RX LOS
  im.put("A2h", 112, {0x88, 0x40});            // temperature high alarm, bias high alarm, RX power low alarm
  im.put("A2h", 116, {0x10, 0x00});            // Vcc low warning
  im.put("A0h", 11, {0x06});                   // encoding: 64B/66B in the SFF-8472 column
  im.put("A0h", 13, {0x02});                   // rate identifier
  im.put("A0h", 64, {0x08, 0x1A});             // CDR; RX LOS, TX fault, TX disable
  im.put("A0h", 67, {5});                      // byte 12 at 0xFF: +/- 5 % around byte 66
  im.put("A0h", 94, {0x08});                   // SFF-8472 Rev 12.3
  const ModuleReport r = decode_module(ModuleType::Sfp, im.pages);
  EXPECT_EQ(r.extended_identifier, 0x04);
  EXPECT_EQ(r.extended_identifier_text, (std::vector<std::string>{"GBIC/SFP defined by 2-wire interface ID"}));
  EXPECT_EQ(r.encoding, 0x06);
  EXPECT_EQ(r.encoding_name, "64B/66B");
  EXPECT_EQ(r.rate_identifier_name, "8/4/2G Rx Rate_Select only (SFF-8431)");
  EXPECT_EQ(r.bit_rate_margin_max_pct, 5.0);
  EXPECT_EQ(r.bit_rate_margin_min_pct, 5.0);
  EXPECT_EQ(r.option_values, "0x08 0x1a");
  EXPECT_EQ(r.options, (std::vector<std::string>{"RX_LOS implemented", "TX_FAULT implemented",
                                                 "TX_DISABLE implemented", "retimer or CDR implemented"}));
  EXPECT_EQ(r.revision_compliance, "SFF-8472 Rev 12.3");
  EXPECT_EQ(r.rx_power_measurement, "OMA");  // A0h byte 92 bit 3 clear
  EXPECT_FALSE(r.power_class);       // SFF-8472 declares power levels as option bits only
  EXPECT_FALSE(r.bit_rate_min_mbps);
  EXPECT_EQ(r.connector, 0x07);
  EXPECT_EQ(r.connector_name, "LC");
  EXPECT_EQ(r.compliance, (std::vector<std::string>{"10GBASE-LR", "1000BASE-SX", "100GBASE-SR4 or 25GBASE-SR"}));
  EXPECT_EQ(r.nominal_bit_rate_mbps, 25000.0);
  EXPECT_EQ(r.lengths.smf_km, 10.0);
  EXPECT_EQ(r.lengths.smf_m, 10000.0);
  EXPECT_EQ(r.lengths.om2_m, 80.0);
  EXPECT_EQ(r.lengths.om1_m, 30.0);
  EXPECT_EQ(r.lengths.om4_m, 50.0);
  EXPECT_EQ(r.lengths.om3_m, 300.0);
  EXPECT_FALSE(r.lengths.copper_m);
  EXPECT_EQ(r.wavelength_nm, 1310.0);
  EXPECT_EQ(r.vendor_oui, "00:17:6a");
  EXPECT_EQ(r.vendor_name, "ACME");
  EXPECT_EQ(r.date_code, "2023-04-17");
  EXPECT_EQ(r.lot, "99");
  EXPECT_EQ(r.temperature_c, 30.5);
  expect_thresholds(r, kTemperature, 80, -10, 70, 0);
  expect_thresholds(r, kSupply, 3.6, 3.0, 3.5, 3.1);
  expect_thresholds(r, kTxBias, 12, 1, 10, 2);
  expect_thresholds(r, kTxPower, 1.0, 0.1, 0.8, 0.16);
  expect_thresholds(r, kRxPower, 1.2, 0.01, 1.0, 0.02);
  ASSERT_EQ(r.lanes.size(), 1u);
  const LaneMonitors& l = r.lanes[0];
  EXPECT_EQ(l.tx_bias_ma, 6.0);
  EXPECT_EQ(l.tx_power_mw, 0.5);
  EXPECT_EQ(l.rx_power_mw, 0.4);
  EXPECT_EQ(l.tx_fault, true);
  EXPECT_EQ(l.rx_los, true);
  EXPECT_TRUE(r.temperature_flags->high_alarm);
  EXPECT_FALSE(r.temperature_flags->low_alarm);
  EXPECT_TRUE(r.supply_flags->low_warning);
  EXPECT_TRUE(l.tx_bias_flags->high_alarm);
  EXPECT_FALSE(l.tx_power_flags->high_alarm);
  EXPECT_TRUE(l.rx_power_flags->low_alarm);

  // A copper cable: byte 18 is its length, and it has no wavelength.
  im.put("A0h", 8, {0x04});
  const ModuleReport copper = decode_module(ModuleType::Sfp, im.pages);
  EXPECT_EQ(copper.lengths.copper_m, 5.0);
  EXPECT_FALSE(copper.lengths.om4_m);
  EXPECT_FALSE(copper.wavelength_nm);

  // A nominal rate in byte 12: bytes 66 and 67 are the margins above and below it.
  im.put("A0h", 12, {103});
  im.put("A0h", 66, {10, 20});
  const ModuleReport margins = decode_module(ModuleType::Sfp, im.pages);
  EXPECT_EQ(margins.nominal_bit_rate_mbps, 10300.0);
  EXPECT_EQ(margins.bit_rate_margin_max_pct, 10.0);
  EXPECT_EQ(margins.bit_rate_margin_min_pct, 20.0);
}

TEST(ModuleDecode, Sff8472ExternalCalibration) {
  // A0h byte 92 bit 4: the A2h values are A/D counts, converted with the constants of
  // A2h 56-91 (RX power a polynomial of IEEE 754 floats, the others slope and offset).
  Image im = blank(ModuleType::Sfp);
  im.put("A0h", 0, {0x03});
  im.put("A0h", 92, {0x58, 0x80});           // diagnostics, externally calibrated, RX average; flags
  im.put("A2h", 68, {0x40, 0x00, 0x00, 0x00});  // Rx_PWR(1) = 2.0
  im.put("A2h", 72, {0x41, 0x20, 0x00, 0x00});  // Rx_PWR(0) = 10.0
  im.word("A2h", 76, 0x0200);                // TX bias slope 2.0 ...
  im.word("A2h", 78, 0xFF9C);                // ... offset -100 counts
  im.word("A2h", 80, 0x0180);                // TX power slope 1.5, offset 0
  im.word("A2h", 84, 0x0100);                // temperature slope 1.0 ...
  im.word("A2h", 86, 0x0100);                // ... offset +1 degree C
  im.word("A2h", 88, 0x0100);                // Vcc slope 1.0 ...
  im.word("A2h", 90, 0xFC18);                // ... offset -1000 x 100 uV
  im.word("A2h", 96, 0x1E00);                // 30 C counted: 31 C
  im.word("A2h", 98, 34000);                 // 3.3 V
  im.word("A2h", 100, 3050);                 // 2 x 3050 - 100 = 6000 x 2 uA = 12 mA
  im.word("A2h", 102, 4000);                 // 1.5 x 4000 = 6000 x 0.1 uW = 0.6 mW
  im.word("A2h", 104, 1995);                 // 2 x 1995 + 10 = 4000 x 0.1 uW = 0.4 mW
  thresholds(im, "A2h", 0, {0x4F00, 0xF500, 0x4500, 0xFF00});  // 80, -10, 70, 0 C calibrated
  thresholds(im, "A2h", 32, {5995, 45, 4995, 95});             // 1.2, 0.01, 1.0, 0.02 mW
  const ModuleReport r = decode_module(ModuleType::Sfp, im.pages);
  EXPECT_EQ(r.rx_power_measurement, "average");
  EXPECT_DOUBLE_EQ(*r.temperature_c, 31.0);
  EXPECT_DOUBLE_EQ(*r.supply_v, 3.3);
  ASSERT_EQ(r.lanes.size(), 1u);
  EXPECT_DOUBLE_EQ(*r.lanes[0].tx_bias_ma, 12.0);
  EXPECT_DOUBLE_EQ(*r.lanes[0].tx_power_mw, 0.6);
  EXPECT_DOUBLE_EQ(*r.lanes[0].rx_power_mw, 0.4);
  expect_thresholds(r, kTemperature, 80, -10, 70, 0);
  expect_thresholds(r, kRxPower, 1.2, 0.01, 1.0, 0.02);
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "externally calibrated: the monitor values and thresholds are converted with the "
                         "module's constants (A2h 56-91)",
                         "the module sets no thresholds of supply voltage, laser bias, transmit power (all four "
                         "read 0)"}));
  // A constant that is not a number: the counts as they are, said so.
  im.put("A2h", 56, {0x7F, 0xC0, 0x00, 0x00});
  const ModuleReport nan = decode_module(ModuleType::Sfp, im.pages);
  EXPECT_DOUBLE_EQ(*nan.temperature_c, 30.0);
  EXPECT_DOUBLE_EQ(*nan.lanes[0].tx_bias_ma, 6.1);
  EXPECT_EQ(nan.notes.front(), "externally calibrated, but the module's constants (A2h 56-91) are not numbers: the "
                               "monitor values and thresholds are shown uncalibrated");
}

TEST(ModuleDecode, Sff8636) {
  Image im = blank(ModuleType::Qsfp);
  im.put("lower page", 0, {0x11});
  im.put("lower page", 3, {0x02, 0x08});  // RX LOS lane 2, TX fault lane 4
  // TX LOS lane 3 (byte 3 bit 6), TX adaptive EQ fault lane 1 (byte 4 bit 4), RX CDR loss
  // of lock lane 3 (byte 5 bit 2), TX CDR loss of lock lane 2 (byte 5 bit 5).
  im.put("lower page", 3, {0x42, 0x18, 0x24});
  im.put("lower page", 6, {0x20, 0x40});  // temperature high warning, Vcc low alarm
  // RX power lane 1 high alarm (byte 9 bit 7); TX bias lane 4 low alarm (byte 12 bit 2);
  // TX power lane 4 low warning (byte 14 bit 0).
  im.put("lower page", 9, {0x80, 0x00, 0x00, 0x04, 0x00, 0x01});
  im.word("lower page", 22, 0x2380);      // 35.5 C
  im.word("lower page", 26, 32000);
  im.word("lower page", 34, 7000);        // RX power lane 1
  im.word("lower page", 42, 3800);        // TX bias lane 1: 7.6 mA
  im.word("lower page", 50, 8000);        // TX power lane 1
  im.put("page 00h", 128, {0x11, 0x00, 0x0C, 0x84});  // MPO 1x12; 40GBASE-SR4 and extended
  im.put("page 00h", 140, {0xFF, 0, 2, 35, 0, 0, 50, 0x00});  // rate in byte 222; SMF 2 km, OM3 70 m, OM4 100 m
  im.put("page 00h", 165, {0x00, 0x90, 0x65});
  im.word("page 00h", 186, 26200);        // 1310 nm in 0.05 nm
  im.put("page 00h", 192, {0x06});        // 100G CWDM4
  im.put("page 00h", 222, {103});
  im.text("page 00h", 184, "B1", 2);
  thresholds(im, "page 03h", 128, {0x4B00, 0xFB00, 0x4600, 0x0000});
  thresholds(im, "page 03h", 144, {36000, 30000, 35000, 31000});
  thresholds(im, "page 03h", 176, {34000, 500, 22000, 1000});
  thresholds(im, "page 03h", 184, {7500, 1000, 6500, 1500});
  thresholds(im, "page 03h", 192, {22000, 1000, 18000, 2000});
  im.put("lower page", 1, {0x08});        // SFF-8636 Rev 2.8 to 2.10
  im.put("lower page", 93, {0x04});       // power classes 5-7 enabled
  im.put("page 00h", 129, {0x4D});        // class 5 (bits 1-0), CDR in TX and RX
  im.put("page 00h", 139, {0x05});        // encoding: 64B/66B in the SFF-8636 column
  im.put("page 00h", 141, {0x02});        // rate identifier
  im.put("page 00h", 147, {0x40});        // 1310 nm DFB
  im.word("page 00h", 188, 2000);         // wavelength tolerance: 10 nm in 0.005 nm
  const ModuleReport r = decode_module(ModuleType::Qsfp, im.pages);
  EXPECT_EQ(r.revision_compliance, "SFF-8636 Rev 2.8, 2.9 or 2.10");
  EXPECT_EQ(r.extended_identifier, 0x4D);
  EXPECT_EQ(r.power_class, 5);
  EXPECT_EQ(r.max_power_w, 4.0);
  EXPECT_EQ(r.high_power_class_enabled, true);
  EXPECT_EQ(r.tx_cdr, true);
  EXPECT_EQ(r.rx_cdr, true);
  EXPECT_EQ(r.extended_identifier_text,
            (std::vector<std::string>{"power class 5, 4.0 W max", "CDR present in TX", "CDR present in RX",
                                      "high power class (> 3.5 W) enabled"}));
  EXPECT_EQ(r.encoding_name, "64B/66B");
  EXPECT_EQ(r.rate_identifier, 0x02);
  EXPECT_EQ(r.transmitter_technology, "1310 nm DFB");
  EXPECT_DOUBLE_EQ(*r.wavelength_tolerance_nm, 10.0);
  EXPECT_EQ(r.rx_power_measurement, "OMA");  // page 00h byte 220 bit 3 clear
  EXPECT_EQ(r.connector_name, "MPO 1x12");
  EXPECT_EQ(r.compliance, (std::vector<std::string>{"40GBASE-SR4", "100G CWDM4"}));
  EXPECT_EQ(r.nominal_bit_rate_mbps, 25750.0);
  EXPECT_EQ(r.lengths.smf_km, 2.0);
  EXPECT_EQ(r.lengths.om3_m, 70.0);
  EXPECT_EQ(r.lengths.om4_m, 100.0);
  EXPECT_DOUBLE_EQ(*r.wavelength_nm, 1310.0);
  EXPECT_EQ(r.vendor_oui, "00:90:65");
  EXPECT_EQ(r.revision, "B1");
  EXPECT_EQ(r.temperature_c, 35.5);
  EXPECT_DOUBLE_EQ(*r.supply_v, 3.2);
  expect_thresholds(r, kTemperature, 75, -5, 70, 0);
  expect_thresholds(r, kRxPower, 3.4, 0.05, 2.2, 0.1);
  expect_thresholds(r, kTxBias, 15, 2, 13, 3);
  expect_thresholds(r, kTxPower, 2.2, 0.1, 1.8, 0.2);
  EXPECT_TRUE(r.temperature_flags->high_warning);
  EXPECT_TRUE(r.supply_flags->low_alarm);
  ASSERT_EQ(r.lanes.size(), 4u);
  EXPECT_DOUBLE_EQ(*r.lanes[0].tx_bias_ma, 7.6);
  EXPECT_TRUE(r.lanes[0].rx_power_flags->high_alarm);
  EXPECT_FALSE(r.lanes[1].rx_power_flags->high_alarm);
  EXPECT_TRUE(r.lanes[3].tx_bias_flags->low_alarm);
  EXPECT_TRUE(r.lanes[3].tx_power_flags->low_warning);
  EXPECT_EQ(r.lanes[1].rx_los, true);
  EXPECT_EQ(r.lanes[0].rx_los, false);
  EXPECT_EQ(r.lanes[3].tx_fault, true);
  EXPECT_EQ(r.lanes[2].tx_los, true);
  EXPECT_EQ(r.lanes[1].tx_los, false);
  EXPECT_EQ(r.lanes[0].tx_eq_fault, true);
  EXPECT_EQ(r.lanes[3].tx_eq_fault, false);
  EXPECT_EQ(r.lanes[2].rx_lol, true);
  EXPECT_EQ(r.lanes[1].tx_lol, true);
  EXPECT_EQ(r.lanes[0].tx_lol, false);
  // Power class 8 (byte 129 bit 5): its maximum in lower byte 107, enabled by byte 93 bit 3.
  im.put("page 00h", 129, {0x20});
  im.put("lower page", 107, {125});
  const ModuleReport eight = decode_module(ModuleType::Qsfp, im.pages);
  EXPECT_EQ(eight.power_class, 8);
  EXPECT_DOUBLE_EQ(*eight.max_power_w, 12.5);
  EXPECT_EQ(eight.high_power_class_enabled, false);
  EXPECT_EQ(eight.tx_cdr, false);
  EXPECT_TRUE(eight.copper_attenuation.empty());  // an optical module
  // A copper cable (byte 147 bits 7-4 at 0xA and above): bytes 186-189 are its attenuation.
  im.put("page 00h", 147, {0xA0});
  im.put("page 00h", 186, {3, 5, 7, 12});
  const ModuleReport dac = decode_module(ModuleType::Qsfp, im.pages);
  ASSERT_EQ(dac.copper_attenuation.size(), 4u);
  EXPECT_EQ(dac.copper_attenuation[0].frequency_ghz, 2.5);
  EXPECT_EQ(dac.copper_attenuation[0].attenuation_db, 3.0);
  EXPECT_EQ(dac.copper_attenuation[3].frequency_ghz, 12.9);
  EXPECT_EQ(dac.copper_attenuation[3].attenuation_db, 12.0);
  EXPECT_FALSE(dac.wavelength_nm);
  EXPECT_FALSE(dac.wavelength_tolerance_nm);
  EXPECT_EQ(dac.transmitter_technology, "copper cable, unequalized");
  im.put("page 00h", 147, {0x40});
  // Flat memory (lower byte 2 bit 2): page 00h only.
  im.put("lower page", 2, {0x04});
  EXPECT_EQ(pages_present(ModuleType::Qsfp, im.page("lower page")).size(), 2u);
}

TEST(ModuleDecode, Cmis) {
  Image im = blank(ModuleType::QsfpDd);
  im.put("lower memory", 0, {0x18});
  im.put("lower memory", 9, {0x41});      // temperature high alarm, Vcc high warning
  im.word("lower memory", 14, 0x2800);    // 40 C
  im.word("lower memory", 16, 33000);
  im.put("lower memory", 85, {0x02, 0x11, 0x14, 0x84});  // SMF; 400GAUI-8 host; 8 host / 4 media lanes
  im.put("page 00h", 145, {0x00, 0x11, 0x22});
  im.put("page 00h", 202, {0x00, 0x07});  // no cable; LC
  im.put("page 01h", 132, {0x42, 0, 0, 0, 0});  // SMF 2 km (x1 km)
  im.word("page 01h", 138, 26200);
  im.put("page 01h", 160, {0x0F});        // bias, TX and RX power monitored; bias x2
  thresholds(im, "page 02h", 128, {0x4B00, 0xFB00, 0x4600, 0x0000});
  thresholds(im, "page 02h", 136, {36000, 30000, 35000, 31000});
  thresholds(im, "page 02h", 176, {22000, 1000, 18000, 2000});  // TX power
  thresholds(im, "page 02h", 184, {7500, 1000, 6500, 1500});    // TX bias (x2)
  thresholds(im, "page 02h", 192, {34000, 500, 22000, 1000});   // RX power
  im.word("page 11h", 154, 7900);   // TX power lane 1
  im.word("page 11h", 170, 3750);   // TX bias lane 1: 7.5 mA x 2
  im.word("page 11h", 186, 6800);   // RX power lane 1
  im.put("page 11h", 134, {0x04});  // TX fault lane 3
  im.put("page 11h", 138, {0x01});  // TX power high alarm lane 1
  im.put("page 11h", 145, {0x02});  // TX bias low warning lane 2
  im.put("page 11h", 146, {0x80});  // RX LOS lane 8
  im.put("page 11h", 135, {0x01, 0x02, 0x04});  // TX LOS lane 1, TX CDR LOL lane 2, TX EQ fault lane 3
  im.put("page 11h", 147, {0x08});  // RX CDR loss of lock lane 4
  im.put("page 11h", 149, {0x10});  // RX power low alarm lane 5
  im.put("lower memory", 1, {0x50});       // CMIS 5.0
  im.put("lower memory", 3, {0x06});       // ModuleReady
  im.put("lower memory", 39, {4, 1});      // active firmware 4.1
  im.put("page 01h", 128, {4, 0});         // inactive firmware 4.0
  im.put("page 00h", 200, {0xA0, 48});     // power class 6, 12 W in 0.25 W
  im.put("page 00h", 212, {0x04});         // 1310 nm DFB
  im.word("page 01h", 140, 1000);          // wavelength tolerance: 5 nm in 0.005 nm
  const ModuleReport r = decode_module(ModuleType::QsfpDd, im.pages);
  EXPECT_EQ(r.revision_compliance, "CMIS 5.0");
  EXPECT_EQ(r.module_state, 3);
  EXPECT_EQ(r.module_state_name, "ModuleReady");
  EXPECT_EQ(r.firmware_version, "4.1");
  EXPECT_EQ(r.inactive_firmware_version, "4.0");
  EXPECT_EQ(r.power_class, 6);
  EXPECT_EQ(r.max_power_w, 12.0);
  EXPECT_EQ(r.transmitter_technology, "1310 nm DFB");
  EXPECT_DOUBLE_EQ(*r.wavelength_tolerance_nm, 5.0);
  EXPECT_FALSE(r.extended_identifier);  // CMIS has none, nor an encoding byte
  EXPECT_TRUE(r.copper_attenuation.empty());
  // A passive copper cable (lower byte 85 = 3): page 00h 204-207 its attenuation.
  im.put("lower memory", 85, {0x03});
  im.put("page 00h", 204, {4, 6, 9, 17});
  const ModuleReport dac = decode_module(ModuleType::QsfpDd, im.pages);
  ASSERT_EQ(dac.copper_attenuation.size(), 4u);
  EXPECT_EQ(dac.copper_attenuation[0].frequency_ghz, 5.0);
  EXPECT_EQ(dac.copper_attenuation[0].attenuation_db, 4.0);
  EXPECT_EQ(dac.copper_attenuation[3].frequency_ghz, 25.8);
  EXPECT_EQ(dac.copper_attenuation[3].attenuation_db, 17.0);
  EXPECT_FALSE(r.encoding);
  EXPECT_EQ(r.connector_name, "LC");
  ASSERT_EQ(r.compliance.size(), 1u);
  EXPECT_EQ(r.compliance[0], "400GAUI-8 C2M, media interface 0x14 on single-mode fibre, 8 host / 4 media lanes");
  EXPECT_EQ(r.vendor_oui, "00:11:22");
  EXPECT_EQ(r.lengths.smf_km, 2.0);
  EXPECT_DOUBLE_EQ(*r.wavelength_nm, 1310.0);
  EXPECT_FALSE(r.nominal_bit_rate_mbps);  // CMIS gives rates per application
  EXPECT_EQ(r.temperature_c, 40.0);
  EXPECT_TRUE(r.temperature_flags->high_alarm);
  EXPECT_TRUE(r.supply_flags->high_warning);
  expect_thresholds(r, kTemperature, 75, -5, 70, 0);
  expect_thresholds(r, kSupply, 3.6, 3.0, 3.5, 3.1);
  expect_thresholds(r, kTxPower, 2.2, 0.1, 1.8, 0.2);
  expect_thresholds(r, kTxBias, 30, 4, 26, 6);
  expect_thresholds(r, kRxPower, 3.4, 0.05, 2.2, 0.1);
  ASSERT_EQ(r.lanes.size(), 8u);
  EXPECT_EQ(r.lanes[0].tx_bias_ma, 15.0);
  EXPECT_DOUBLE_EQ(*r.lanes[0].tx_power_mw, 0.79);
  EXPECT_TRUE(r.lanes[0].tx_power_flags->high_alarm);
  EXPECT_TRUE(r.lanes[1].tx_bias_flags->low_warning);
  EXPECT_EQ(r.lanes[2].tx_fault, true);
  EXPECT_TRUE(r.lanes[4].rx_power_flags->low_alarm);
  EXPECT_EQ(r.lanes[7].rx_los, true);
  EXPECT_EQ(r.lanes[6].rx_los, false);
  EXPECT_EQ(r.lanes[0].tx_los, true);
  EXPECT_EQ(r.lanes[1].tx_lol, true);
  EXPECT_EQ(r.lanes[2].tx_eq_fault, true);
  EXPECT_EQ(r.lanes[3].rx_lol, true);
  EXPECT_EQ(r.lanes[3].tx_los, false);
  // Flat memory (lower byte 2 bit 7): page 00h only.
  im.put("lower memory", 2, {0x80});
  EXPECT_EQ(pages_present(ModuleType::QsfpDd, im.page("lower memory")).size(), 2u);
}

TEST(ModuleDecode, Inf8077i) {
  Image im = blank(ModuleType::Xfp);
  im.put("lower memory", 0, {0x06});
  thresholds(im, "lower memory", 2, {0x4B00, 0xFB00, 0x4600, 0x0000});
  thresholds(im, "lower memory", 18, {6000, 500, 5000, 1000});
  thresholds(im, "lower memory", 26, {10000, 1000, 8000, 1600});
  thresholds(im, "lower memory", 34, {12000, 100, 10000, 200});
  im.put("lower memory", 80, {0x42, 0x00, 0x00, 0x80});  // temperature low alarm, TX power high alarm; RX power high warning
  im.word("lower memory", 96, 0x2300);
  im.word("lower memory", 100, 3000);
  im.put("lower memory", 110, {0x02});                // RX LOS
  im.put("page 01h", 128, {0x06, 0x90, 0x07, 0x40});  // LC; 10GBASE-LR
  im.put("page 01h", 142, {10});
  im.put("page 01h", 165, {0x00, 0x0A, 0xF7});
  im.word("page 01h", 186, 26200);
  im.put("page 01h", 139, {0x90, 99, 113});  // 64B/66B and NRZ; 9.9 to 11.3 GBd
  im.put("page 01h", 147, {0x50});           // 1550 nm DFB
  im.word("page 01h", 188, 200);             // wavelength tolerance: 1 nm in 0.005 nm
  const ModuleReport r = decode_module(ModuleType::Xfp, im.pages);
  EXPECT_EQ(r.extended_identifier, 0x90);    // level 3, with CDR, no reference clock needed
  EXPECT_EQ(r.extended_identifier_text,
            (std::vector<std::string>{"power level 3, 3.5 W max", "module with CDR",
                                      "TX reference clock input not required"}));
  EXPECT_EQ(r.power_class, 3);
  EXPECT_EQ(r.max_power_w, 3.5);
  EXPECT_EQ(r.tx_cdr, true);
  EXPECT_EQ(r.rx_cdr, true);
  EXPECT_EQ(r.encoding_name, "64B/66B, NRZ");
  EXPECT_EQ(r.bit_rate_min_mbps, 9900.0);
  EXPECT_EQ(r.bit_rate_max_mbps, 11300.0);
  EXPECT_EQ(r.transmitter_technology, "1550 nm DFB");
  EXPECT_DOUBLE_EQ(*r.wavelength_tolerance_nm, 1.0);
  EXPECT_EQ(r.connector_name, "LC");
  EXPECT_EQ(r.compliance, (std::vector<std::string>{"10GBASE-LR"}));
  EXPECT_EQ(r.lengths.smf_km, 10.0);
  EXPECT_EQ(r.vendor_oui, "00:0a:f7");
  EXPECT_DOUBLE_EQ(*r.wavelength_nm, 1310.0);
  EXPECT_EQ(r.temperature_c, 35.0);
  EXPECT_FALSE(r.supply_v);
  EXPECT_FALSE(r.thresholds[kSupply]);
  expect_thresholds(r, kTemperature, 75, -5, 70, 0);
  expect_thresholds(r, kTxBias, 12, 1, 10, 2);
  EXPECT_TRUE(r.temperature_flags->low_alarm);
  ASSERT_EQ(r.lanes.size(), 1u);
  EXPECT_EQ(r.lanes[0].tx_bias_ma, 6.0);
  EXPECT_TRUE(r.lanes[0].tx_power_flags->high_alarm);
  EXPECT_TRUE(r.lanes[0].rx_power_flags->high_warning);
  EXPECT_EQ(r.lanes[0].rx_los, true);
  EXPECT_FALSE(r.lanes[0].tx_los);  // INF-8077i keeps none
}

TEST(ModuleDecode, ThresholdsThatAllReadZeroAreNotAWindow) {
  // A module that never set a monitor's thresholds reads 0 in all four: no window of
  // 0 to 0, but no thresholds, and a note that says why.
  Image im = blank(ModuleType::Xfp);
  thresholds(im, "lower memory", 2, {0x4B00, 0xFB00, 0x4600, 0x0000});
  thresholds(im, "lower memory", 34, {0, 0, 0, 1});  // one non-zero value: a window
  const ModuleReport r = decode_module(ModuleType::Xfp, im.pages);
  expect_thresholds(r, kTemperature, 75, -5, 70, 0);
  expect_thresholds(r, kRxPower, 0, 0, 0, 0.0001);
  EXPECT_FALSE(r.thresholds[kTxBias]);
  EXPECT_FALSE(r.thresholds[kTxPower]);
  EXPECT_FALSE(r.thresholds[kSupply]);  // XFP has no supply monitor: no note for it
  EXPECT_EQ(r.notes, (std::vector<std::string>{
                         "the module sets no thresholds of laser bias, transmit power (all four read 0)"}));
  const Json j = module_json(r, false);
  EXPECT_TRUE(j["thresholds"]["tx_bias_ma"].is_null());
  EXPECT_EQ(j["thresholds"]["temperature_c"]["low_alarm"], -5.0);
}

TEST(ModuleDecode, OneJsonSchemaForEveryType) {
  // The same keys for every module type, in the document, its groups and a lane; a field
  // a type does not have is null.
  std::vector<std::string> first;
  auto keys = [](const Json& j, const std::string& prefix, auto& self, std::vector<std::string>& out) -> void {
    for (const auto& [k, v] : j.items()) {
      out.push_back(prefix + k);
      const bool group = k == "lengths" || k == "flags" || k == "thresholds";
      if (group && v.is_object()) self(v, prefix + k + ".", self, out);
      if (k == "lanes" && !v.empty()) self(v[0], prefix + "lanes[].", self, out);
    }
  };
  for (ModuleType t : {ModuleType::Qsfp, ModuleType::QsfpDd, ModuleType::Sfp, ModuleType::Xfp}) {
    Image im = blank(t);
    if (t == ModuleType::Sfp) im.put("A0h", 92, {0x40, 0xB0});
    if (t == ModuleType::QsfpDd) im.put("page 01h", 160, {0x07});
    std::vector<std::string> k;
    keys(module_json(decode_module(t, im.pages), false), "", keys, k);
    if (first.empty())
      first = k;
    else
      EXPECT_EQ(k, first) << module_type_name(t);
  }
}
