// A decoded module as JSON and as text.
#include <cmath>
#include <cstdio>

#include "modules/module_decode.h"

namespace bkcli {
namespace {

std::string value_or_dash(const std::optional<double>& v, int decimals, const char* unit = "") {
  // A missing value is a bare dash, without the unit.
  if (!v) return "-";
  return format_fixed(*v, decimals) + (*unit != '\0' ? std::string(" ") + unit : "");
}

std::string dbm_text(const std::optional<double>& mw) {
  if (!mw) return "-";
  // Decibels relative to 1 mW: 0.5 mW gives 10 x log10(0.5) = -3.01. Zero has no finite logarithm,
  // so a reading of 0 shows as -inf, which keeps it apart from the dash of an absent value.
  return *mw > 0 ? format_fixed(10.0 * std::log10(*mw), 2) : "-inf";
}

std::string power_text(const std::optional<double>& mw) {
  // An absent power is a single dash and not one for each unit; a present one of 0.5 mW reads
  // "0.5000 mW / -3.01 dBm".
  if (!mw) return "-";
  return format_fixed(*mw, 4) + " mW / " + dbm_text(mw) + " dBm";
}

// A monitor value for JSON, rounded to the resolution of its unit.
Json optional_json(const std::optional<double>& v, double steps_per_unit) {
  if (!v) return nullptr;
  // Scaling, rounding and dividing back drops the binary tail left by the unit conversion: a
  // supply word of 33000 times 1e-4 becomes the double nearest 3.3 with 1e4 steps. Steps of 256
  // keep a temperature exact, since it is stored in 1/256 degree.
  return json_number(std::round(*v * steps_per_unit) / steps_per_unit);
}

Json flags_json(const std::optional<Flags>& f) {
  // Null says that the report has no such flags; an object of four false values says that they
  // were read and none is raised.
  if (!f) return nullptr;
  return Json{{"high_alarm", f->high_alarm}, {"low_alarm", f->low_alarm},
              {"high_warning", f->high_warning}, {"low_warning", f->low_warning}};
}

// Both branches are spelled as Json because the conditional operator needs one common type for a
// bool and a null.
Json optional_bool(const std::optional<bool>& b) { return b ? Json(*b) : Json(nullptr); }

std::string on_off(bool b) { return b ? "On" : "Off"; }

// "0x04 (meaning)", or the code alone when it has no name.
std::string code_text(int code, const std::string& meaning) {
  // Two digits are a minimum, not a limit: a full 32-bit int takes 11 bytes with the prefix and
  // the NUL, which still fits.
  char c[16];
  std::snprintf(c, sizeof c, "0x%02x", code);
  return meaning.empty() ? std::string(c) : std::string(c) + " (" + meaning + ")";
}

// JSON rounding of each monitor: the resolution of its unit.
constexpr double kSteps[kMonitors] = {256, 1e4, 1e3, 1e4, 1e4};

// "lane 3 " on a module of several lanes, "" on one of a single lane.
std::string lane_prefix(const ModuleReport& r, const LaneMonitors& l) {
  // The trailing space belongs to the prefix, so callers join it straight to a name: "lane 3 " and
  // "laser bias".
  return r.lanes.size() > 1 ? "lane " + std::to_string(l.lane) + " " : "";
}

// Every monitor's alarm and warning flags the module keeps, named as the text view names
// them: the module's temperature and supply, then each lane's bias and powers, each lane
// followed by `lane_done(prefix, lane)`.
template <typename Fn, typename LaneFn>
void for_each_flags(const ModuleReport& r, Fn&& fn, LaneFn&& lane_done) {
  // fn is called for absent flags as well and has to test the optional itself before reading it.
  fn("temperature", r.temperature_flags);
  fn("supply voltage", r.supply_flags);
  for (const auto& l : r.lanes) {
    const std::string lane = lane_prefix(r, l);
    fn(lane + "laser bias", l.tx_bias_flags);
    fn(lane + "transmit power", l.tx_power_flags);
    fn(lane + "receive power", l.rx_power_flags);
    // Runs after the three monitors of the same lane, so raised() lists a lane's loss of signal
    // and faults next to its alarms and not at the end of the list.
    lane_done(lane, l);
  }
}

// "3 flags raised: temperature high warning, ..." for the text view.
std::vector<std::string> raised(const ModuleReport& r) {
  std::vector<std::string> out;
  for_each_flags(
      r,
      [&](const std::string& what, const std::optional<Flags>& f) {
        if (!f) return;
        if (f->high_alarm) out.push_back(what + " high alarm");
        if (f->low_alarm) out.push_back(what + " low alarm");
        if (f->high_warning) out.push_back(what + " high warning");
        if (f->low_warning) out.push_back(what + " low warning");
      },
      [&](const std::string& lane, const LaneMonitors& l) {
        // A state that is absent counts as not raised here; the lane table of print_module is
        // where absent and Off look different.
        if (l.rx_los.value_or(false)) out.push_back(lane + "loss of signal");
        if (l.tx_fault.value_or(false)) out.push_back(lane + "transmitter fault");
        if (l.tx_los.value_or(false)) out.push_back(lane + "transmit loss of signal");
        if (l.rx_lol.value_or(false)) out.push_back(lane + "receive CDR loss of lock");
        if (l.tx_lol.value_or(false)) out.push_back(lane + "transmit CDR loss of lock");
        if (l.tx_eq_fault.value_or(false)) out.push_back(lane + "transmit adaptive equalisation fault");
      });
  return out;
}

std::string length_text(const LinkLengths& l) {
  std::string out;
  auto add = [&](const std::optional<double>& v, const char* what, const char* unit) {
    if (!v) return;
    // Whole lengths print without decimals and others with one: 10 gives "10 km SMF", 0.5 gives
    // "0.5 m copper".
    out += (out.empty() ? "" : ", ") + format_fixed(*v, *v == std::floor(*v) ? 0 : 1) + " " + unit + " " + what;
  };
  add(l.smf_km, "SMF", "km");
  add(l.smf_m, "SMF", "m");
  add(l.om5_m, "OM5", "m");
  add(l.om4_m, "OM4", "m");
  add(l.om3_m, "OM3", "m");
  add(l.om2_m, "OM2", "m");
  add(l.om1_m, "OM1", "m");
  add(l.copper_m, "copper", "m");
  return out;
}

}  // namespace

// Builds one object with the same top-level keys for every module type; only "pages" depends on
// raw. Absent values become null through the helpers, so a new field should get a null path as
// well and not a key that comes and goes.
Json module_json(const ModuleReport& r, bool raw) {
  // For strings where empty means absent. The vendor name, part number, serial number and date
  // code bypass it and stay strings even when empty.
  auto text_or_null = [](const std::string& s) { return s.empty() ? Json(nullptr) : Json(s); };
  Json j;
  j["type"] = module_type_name(r.type);
  j["standard"] = r.standard;
  j["identifier"] = r.identifier;
  j["identifier_name"] = r.identifier_name;
  j["connector"] = r.connector ? Json(*r.connector) : Json(nullptr);
  j["connector_name"] = text_or_null(r.connector_name);
  j["compliance"] = r.compliance;
  j["nominal_bit_rate_mbps"] = optional_json(r.nominal_bit_rate_mbps, 1);
  // The second argument is the number of steps per unit: 10 keeps tenths, so 0.5 m of copper
  // survives, while 1 rounds to whole metres.
  j["lengths"] = {{"smf_km", optional_json(r.lengths.smf_km, 10)},
                  {"smf_m", optional_json(r.lengths.smf_m, 1)},
                  {"om1_m", optional_json(r.lengths.om1_m, 1)},
                  {"om2_m", optional_json(r.lengths.om2_m, 1)},
                  {"om3_m", optional_json(r.lengths.om3_m, 1)},
                  {"om4_m", optional_json(r.lengths.om4_m, 1)},
                  {"om5_m", optional_json(r.lengths.om5_m, 1)},
                  {"copper_m", optional_json(r.lengths.copper_m, 10)}};
  // Hundredths are fine enough for the 0.05 nm units of INF-8077i; the tolerance further down
  // comes in 0.005 nm units and therefore keeps thousandths.
  j["wavelength_nm"] = optional_json(r.wavelength_nm, 100);
  j["vendor_name"] = r.vendor_name;
  j["vendor_oui"] = text_or_null(r.vendor_oui);
  j["part_number"] = r.part_number;
  j["revision"] = text_or_null(r.revision);
  j["serial_number"] = r.serial_number;
  j["date_code"] = r.date_code;
  j["lot"] = text_or_null(r.lot);
  auto int_or_null = [](const std::optional<int>& v) { return v ? Json(*v) : Json(nullptr); };
  j["extended_identifier"] = int_or_null(r.extended_identifier);
  j["extended_identifier_text"] = r.extended_identifier_text;
  j["power_class"] = int_or_null(r.power_class);
  j["max_power_w"] = optional_json(r.max_power_w, 100);
  j["high_power_class_enabled"] = optional_bool(r.high_power_class_enabled);
  j["encoding"] = int_or_null(r.encoding);
  j["encoding_name"] = text_or_null(r.encoding_name);
  j["rate_identifier"] = int_or_null(r.rate_identifier);
  j["rate_identifier_name"] = text_or_null(r.rate_identifier_name);
  j["bit_rate_margin_max_pct"] = optional_json(r.bit_rate_margin_max_pct, 1);
  j["bit_rate_margin_min_pct"] = optional_json(r.bit_rate_margin_min_pct, 1);
  j["bit_rate_min_mbps"] = optional_json(r.bit_rate_min_mbps, 1);
  j["bit_rate_max_mbps"] = optional_json(r.bit_rate_max_mbps, 1);
  j["transmitter_technology"] = text_or_null(r.transmitter_technology);
  j["wavelength_tolerance_nm"] = optional_json(r.wavelength_tolerance_nm, 1000);
  j["cdr"] = {{"tx", optional_bool(r.tx_cdr)}, {"rx", optional_bool(r.rx_cdr)}};
  j["option_values"] = text_or_null(r.option_values);
  j["options"] = r.options;
  j["revision_compliance"] = text_or_null(r.revision_compliance);
  j["firmware_version"] = text_or_null(r.firmware_version);
  j["inactive_firmware_version"] = text_or_null(r.inactive_firmware_version);
  j["module_state"] = int_or_null(r.module_state);
  j["module_state_name"] = text_or_null(r.module_state_name);
  j["rx_power_measurement"] = text_or_null(r.rx_power_measurement);
  // Starting from an empty array keeps the value a list when there is nothing to add.
  Json attenuation = Json::array();
  for (const auto& a : r.copper_attenuation)
    attenuation.push_back({{"frequency_ghz", a.frequency_ghz}, {"attenuation_db", a.attenuation_db}});
  j["copper_attenuation"] = attenuation;
  j["temperature_c"] = optional_json(r.temperature_c, kSteps[kTemperature]);
  j["supply_v"] = optional_json(r.supply_v, kSteps[kSupply]);
  j["flags"] = {{"temperature_c", flags_json(r.temperature_flags)},
                {"supply_v", flags_json(r.supply_flags)}};
  Json thresholds;
  // The enum value indexes the thresholds, kSteps and the keys of monitor_key alike, and the name,
  // decimals and unit tables in print_module too. A monitor added to the enum needs an entry at
  // the same position in each of them.
  for (int m = 0; m < kMonitors; ++m) {
    const auto& t = r.thresholds[m];
    const double steps = kSteps[m];
    thresholds[monitor_key(static_cast<Monitor>(m))] =
        t ? Json{{"high_alarm", optional_json(t->high_alarm, steps)},
                 {"low_alarm", optional_json(t->low_alarm, steps)},
                 {"high_warning", optional_json(t->high_warning, steps)},
                 {"low_warning", optional_json(t->low_warning, steps)}}
          : Json(nullptr);
  }
  j["thresholds"] = thresholds;
  Json lanes = Json::array();
  for (const auto& l : r.lanes) {
    Json lane;
    lane["lane"] = l.lane;
    // Readings use the same steps as their thresholds, so a reading equal to a limit is still
    // equal to it after rounding.
    lane["tx_bias_ma"] = optional_json(l.tx_bias_ma, kSteps[kTxBias]);
    lane["tx_power_mw"] = optional_json(l.tx_power_mw, kSteps[kTxPower]);
    lane["rx_power_mw"] = optional_json(l.rx_power_mw, kSteps[kRxPower]);
    lane["rx_los"] = optional_bool(l.rx_los);
    lane["tx_fault"] = optional_bool(l.tx_fault);
    lane["tx_los"] = optional_bool(l.tx_los);
    lane["rx_loss_of_lock"] = optional_bool(l.rx_lol);
    lane["tx_loss_of_lock"] = optional_bool(l.tx_lol);
    lane["tx_adaptive_eq_fault"] = optional_bool(l.tx_eq_fault);
    lane["flags"] = {{"tx_bias_ma", flags_json(l.tx_bias_flags)},
                     {"tx_power_mw", flags_json(l.tx_power_flags)},
                     {"rx_power_mw", flags_json(l.rx_power_flags)}};
    lanes.push_back(lane);
  }
  j["lanes"] = lanes;
  j["notes"] = r.notes;
  if (raw) {
    Json pages = Json::array();
    for (const auto& p : r.pages) {
      Json page;
      page["name"] = p.name;
      // Gives the module address of the first byte: with first at 128, address 130 is element 2 of
      // "bytes".
      page["first"] = p.first;
      page["bytes"] = p.bytes;
      pages.push_back(page);
    }
    j["pages"] = pages;
  }
  return j;
}

// Collects name and value pairs in f, prints them together, then adds what needs columns: a lane
// table when there are several lanes, a table of flags when any are kept, and hex dumps when raw
// is set. The order of the push_back calls is the order on screen.
void print_module(const ModuleReport& r, bool raw) {
  char id[16];
  std::snprintf(id, sizeof id, "0x%02x", r.identifier);
  // Stays empty when there is no connector byte, and then shows as a dash through the loop that
  // fills empty values.
  std::string connector;
  if (r.connector) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%02x", *r.connector);
    connector = std::string(code) + " (" + r.connector_name + ")";
  }
  std::string compliance;
  for (const auto& c : r.compliance) compliance += (compliance.empty() ? "" : ", ") + c;
  Fields f = {{"identifier", std::string(id) + " (" + r.identifier_name + ")"}, {"standard", r.standard}};
  // A field the standard does not have is left out; one it has but the module leaves
  // empty shows "-".
  auto some = [&](const char* name, const std::string& value) {
    // Drops the line when the value is empty, so fields added this way never reach the dash step
    // below; fields pushed directly always get a line.
    if (!value.empty()) f.push_back({name, value});
  };
  auto joined = [](const std::vector<std::string>& items, const char* separator = ", ") {
    std::string out;
    for (const auto& x : items) out += (out.empty() ? "" : separator) + x;
    return out;
  };
  // The items can hold commas of their own ("power level 1, 1.5 W max"), so a semicolon separates
  // them.
  if (r.extended_identifier)
    some("extended identifier", code_text(*r.extended_identifier, joined(r.extended_identifier_text, "; ")));
  // With an extended identifier present, the line above stands in for this one, and the class is
  // not given a line of its own.
  if (r.power_class && !r.extended_identifier)  // CMIS: no extended identifier
    some("power class", std::to_string(*r.power_class) +
                            (r.max_power_w ? " (" + format_fixed(*r.max_power_w, 2) + " W max)" : ""));
  f.push_back({"connector", connector});
  f.push_back({"transceiver compliance", compliance});
  if (r.encoding) some("encoding", code_text(*r.encoding, r.encoding_name));
  f.push_back({"nominal bit rate", r.nominal_bit_rate_mbps ? format_fixed(*r.nominal_bit_rate_mbps, 0) + " Mb/s" : ""});
  if (r.rate_identifier) some("rate identifier", code_text(*r.rate_identifier, r.rate_identifier_name));
  if (r.bit_rate_margin_max_pct)
    some("bit rate margin", "max " + format_fixed(*r.bit_rate_margin_max_pct, 0) + " %, min " +
                                format_fixed(r.bit_rate_margin_min_pct.value_or(0), 0) + " %");
  // One known end is enough for the line, and the other shows as a dash: a minimum byte of 99 with
  // a maximum of 0 gives "9900 to - Mb/s".
  if (r.bit_rate_min_mbps || r.bit_rate_max_mbps)
    some("bit rate range", value_or_dash(r.bit_rate_min_mbps, 0) + " to " + value_or_dash(r.bit_rate_max_mbps, 0) + " Mb/s");
  f.push_back({"link length", length_text(r.lengths)});
  some("transmitter technology", r.transmitter_technology);
  f.push_back({"laser wavelength", r.wavelength_nm ? format_fixed(*r.wavelength_nm, 2) + " nm" : ""});
  {
    std::string att;
    for (const auto& a : r.copper_attenuation)
      att += (att.empty() ? "" : ", ") + format_fixed(a.attenuation_db, 0) + " dB at " +
             format_fixed(a.frequency_ghz, 1) + " GHz";
    some("cable attenuation", att);
  }
  if (r.wavelength_tolerance_nm) some("wavelength tolerance", "+/- " + format_fixed(*r.wavelength_tolerance_nm, 3) + " nm");
  if (r.tx_cdr || r.rx_cdr)
    some("CDR", std::string("TX ") + (r.tx_cdr.value_or(false) ? "yes" : "no") + ", RX " +
                    (r.rx_cdr.value_or(false) ? "yes" : "no"));
  f.insert(f.end(), {{"vendor name", r.vendor_name},
                     {"vendor OUI", r.vendor_oui},
                     {"vendor part number", r.part_number},
                     {"vendor revision", r.revision},
                     {"vendor serial number", r.serial_number},
                     {"date code", r.date_code},
                     {"lot", r.lot}});
  some("revision compliance", r.revision_compliance);
  some("firmware version", r.firmware_version);
  some("inactive firmware version", r.inactive_firmware_version);
  if (r.module_state) some("module state", code_text(*r.module_state, r.module_state_name));
  // The bytes as read decide whether the line appears, so it is shown even when none of the set
  // bits has a name.
  if (!r.option_values.empty())
    some("options", r.option_values + (r.options.empty() ? "" : " (" + joined(r.options) + ")"));
  some("RX power measured as", r.rx_power_measurement);
  f.push_back({"module temperature", value_or_dash(r.temperature_c, 2, "degrees C")});
  f.push_back({"module voltage", value_or_dash(r.supply_v, 4, "V")});
  // A single lane fits into the field list. Several lanes go into the table further down instead,
  // and a report without lanes gets neither.
  if (r.lanes.size() == 1) {
    const LaneMonitors& l = r.lanes.front();
    f.push_back({"laser bias current", value_or_dash(l.tx_bias_ma, 3, "mA")});
    f.push_back({"transmit power", power_text(l.tx_power_mw)});
    // The label follows what the module says it measures, because an OMA figure and an average
    // power are different quantities and should not be compared as one.
    f.push_back({r.rx_power_measurement == "OMA" ? "receiver signal OMA" : "receiver signal power",
                 power_text(l.rx_power_mw)});
    if (l.rx_los) f.push_back({"receiver loss of signal", on_off(*l.rx_los)});
    if (l.tx_fault) f.push_back({"transmitter fault", on_off(*l.tx_fault)});
  }
  static const char* const kNames[kMonitors] = {"temperature", "supply voltage", "laser bias",
                                                "transmit power", "receive power"};
  // Decimals match the stored resolution: bias moves in 0.002 mA steps and needs three, supply and
  // powers move in 0.0001 steps and need four. Temperature is cut to two for reading, while the
  // JSON keeps the full 1/256 degree.
  static const int kDecimals[kMonitors] = {2, 4, 3, 4, 4};
  static const char* const kUnits[kMonitors] = {"degrees C", "V", "mA", "mW", "mW"};
  for (int m = 0; m < kMonitors; ++m) {
    const auto& t = r.thresholds[m];
    // Absent thresholds get no line. These include the sets decode_module cleared because all four
    // read 0, which are explained by a note instead.
    if (!t) continue;
    auto v = [&](double x) { return format_fixed(x, kDecimals[m]); };
    // Thresholds are stored high first but printed as a range from low to high, with one unit at
    // the end: "alarm -5.00 to 75.00, warning 0.00 to 70.00 degrees C".
    f.push_back({std::string(kNames[m]) + " thresholds",
                 "alarm " + v(t->low_alarm) + " to " + v(t->high_alarm) + ", warning " +
                     v(t->low_warning) + " to " + v(t->high_warning) + " " + kUnits[m]});
  }
  const auto flags = raised(r);
  std::string flag_text;
  for (const auto& x : flags) flag_text += (flag_text.empty() ? "" : ", ") + x;
  // "none raised" also appears when the report holds no flags at all; the flag table at the end
  // tells the two apart, as it is printed only if some monitor has flags.
  f.push_back({"alarm and warning flags", flags.empty() ? "none raised" : flag_text});
  for (const auto& n : r.notes) f.push_back({"note", n});
  // Has to run after the last push_back and before print_fields, and by reference, since it
  // changes the stored values in place.
  for (auto& field : f)
    if (field.second.empty()) field.second = "-";
  print_fields(f);
  if (r.lanes.size() > 1) {
    // The lane states the standard keeps: a column only where some lane has it.
    struct State {
      const char* head;
      // A pointer to member lets one loop test and print any of the lane states; a new state only
      // needs a row in kStates.
      std::optional<bool> LaneMonitors::*field;
    };
    static const State kStates[] = {{"RX LOS", &LaneMonitors::rx_los},   {"TX LOS", &LaneMonitors::tx_los},
                                    {"RX LOL", &LaneMonitors::rx_lol},   {"TX LOL", &LaneMonitors::tx_lol},
                                    {"TX fault", &LaneMonitors::tx_fault}, {"TX EQ fault", &LaneMonitors::tx_eq_fault}};
    std::vector<std::string> head{"lane", "bias mA", "TX mW", "TX dBm", "RX mW", "RX dBm"};
    std::vector<const State*> states;
    // The states form the outer loop, so columns keep the order of kStates whichever lane has the
    // state.
    for (const auto& st : kStates)
      for (const auto& l : r.lanes)
        if ((l.*st.field).has_value()) {
          // The pointer stays valid because kStates is static. states and head grow together,
          // which keeps each cell under its own heading.
          states.push_back(&st);
          head.push_back(st.head);
          // One lane with the state is enough; going on would add the same column again for the
          // next lane.
          break;
        }
    // Built only now, when head has its final set of columns.
    Table t(head);
    // A column can exist because of another lane, so a lane without the state shows a dash and not
    // Off.
    auto line = [](const std::optional<bool>& b) { return b ? on_off(*b) : std::string("-"); };
    for (const auto& l : r.lanes) {
      std::vector<std::string> row{std::to_string(l.lane), value_or_dash(l.tx_bias_ma, 3),
                                   value_or_dash(l.tx_power_mw, 4), dbm_text(l.tx_power_mw),
                                   value_or_dash(l.rx_power_mw, 4), dbm_text(l.rx_power_mw)};
      // Same order as the headings added above, after the six fixed columns.
      for (const State* st : states) row.push_back(line(l.*(st->field)));
      t.add(row);
    }
    std::printf("\n");
    t.print();
  }
  // Every alarm and warning flag the module keeps, On or Off, as `ethtool -m` lists them.
  Table flag_table({"flag", "high alarm", "low alarm", "high warning", "low warning"});
  // Set by the first monitor that has flags, raised or not; without it a module that keeps none
  // would get a table of headings alone.
  bool any_flags = false;
  for_each_flags(
      r,
      [&](const std::string& what, const std::optional<Flags>& fl) {
        if (!fl) return;
        any_flags = true;
        flag_table.add({what, on_off(fl->high_alarm), on_off(fl->low_alarm), on_off(fl->high_warning),
                        on_off(fl->low_warning)});
      },
      [](const std::string&, const LaneMonitors&) {});
  if (any_flags) {
    std::printf("\n");
    flag_table.print();
  }
  if (!raw) return;
  // Each page is dumped under its own name with module addresses and not offsets, so the first
  // line of an upper page starts at 0x0080.
  for (const auto& p : r.pages) {
    std::printf("\n%s\n", p.name.c_str());
    for (const auto& l : hex_dump(p)) std::printf("  %s\n", l.c_str());
  }
  std::fflush(stdout);
}

}  // namespace bkcli
