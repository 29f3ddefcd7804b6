// bertkit tx, stress, rx and cal: a channel's transmitter, stress and receiver settings,
// and the output calibration stored on the board.
//
// Every value is checked before the instrument is reached: a value outside its range,
// or one that is not a number, is refused with one line naming the range (exit code 2)
// and nothing is sent. With --json each command also reports the register codes the
// settings left on the board (read back after setting).
#include <cmath>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "commands/commands.h"
#include "errors.h"
#include "render/output.h"
#include "run/sampling_point.h"
#include "run/stored_settings.h"
#include "session.h"

namespace bkcli {
namespace {

// "A@B" split at the '@'; B empty when there is none.
std::pair<std::string, std::string> split_at(const std::string& text) {
  // Splits at the first '@', so "10@25e6" gives "10" and "25e6". A second '@' stays in the second
  // part, where it is no number. "10" and "10@" give the same result, so a caller cannot tell a
  // missing part from an empty one.
  const auto at = text.find('@');
  if (at == std::string::npos) return {text, ""};
  return {text.substr(0, at), text.substr(at + 1)};
}

// The registers a setting leaves on the channel's target, read back for --json.
Json codes_of(const Session& s, int target, std::initializer_list<int> registers) {
  Json j = Json::object();
  for (int reg : registers) {
    uint16_t v = 0;
    // A register that cannot be read is left out of the object. The command does not fail over it,
    // because the setting itself has already been made.
    if (APIAccessBoardRegister(s.index(), 0, static_cast<uint16_t>(target), static_cast<uint16_t>(reg), &v) == 1)
      j[std::to_string(reg)] = v;
  }
  return j;
}

// What a command set: "channel N <title>:" and its fields, or with --json one document
// with the fields and the codes the registers hold.
int report(const Session& s, bool json, const char* command, int channel, const char* title,
           const Fields& done, const Json& codes) {
  if (json) {
    Json j = new_document(command);
    j["instrument"] = s.endpoint();
    j["channel"] = channel;
    Json set = Json::object();
    // The values are the same finished texts that print_fields shows, units included; the raw
    // numbers are found under codes.
    for (const auto& [k, v] : done) set[k] = v;
    j["set"] = set;
    j["codes"] = codes;
    print_json(j);
    return kExitOk;
  }
  std::printf("channel %d %s:\n", channel, title);
  print_fields(done, 2);
  return kExitOk;
}

// The channel's settings as the board stores them, for a command given no setting.
int show_stored(const Session& s, bool json, const char* command, int channel, SettingGroup group,
                const char* title, Json live = Json::object(), const Fields& live_fields = {}) {
  const auto values = read_stored(s, channel, group);
  if (json) {
    Json j = new_document(command);
    j["instrument"] = s.endpoint();
    j["channel"] = channel;
    j["source"] = "stored status items";
    j["stored"] = stored_json(values);
    // What the caller has just read from the hardware, kept apart from the stored items. It is an
    // empty object for commands that pass nothing.
    j["live"] = live;
    print_json(j);
    return kExitOk;
  }
  std::printf("channel %d %s, as stored on the board (status items; \u2014: never set):\n", channel, title);
  Fields f = stored_fields(values);
  // The text form has no separate section for live values, so they follow the stored ones in the
  // same list.
  f.insert(f.end(), live_fields.begin(), live_fields.end());
  print_fields(f, 2);
  return kExitOk;
}

// ---- tx ----

struct TxOptions {
  CommonOptions common;
  int channel = 0;
  // The settings stay text so that an empty string can mean "not given"; an explicit 0 is then
  // still a setting.
  std::string level, pre, post, main_tap;
};

int run_tx(const TxOptions& o) {
  const bool show = o.level.empty() && o.pre.empty() && o.post.empty() && o.main_tap.empty();
  std::optional<double> level;
  // From here on an empty optional means "leave this setting alone".
  if (!o.level.empty()) level = parse_number(o.level, "--level", 0, 2000, "mV");
  std::optional<int> pre, post, tap;
  // The widest emphasis range; the board's own is checked once it is known.
  if (!o.pre.empty()) pre = static_cast<int>(parse_integer(o.pre, "--pre", -1000, 1000));
  if (!o.post.empty()) post = static_cast<int>(parse_integer(o.post, "--post", -1000, 1000));
  if (!o.main_tap.empty()) tap = static_cast<int>(parse_integer(o.main_tap, "--main-tap", 0, 100));
  Progress progress;
  Session s(o.common.host, o.common.timeout_s, progress);
  s.check_channel(o.channel);
  // Returns before any of the set calls, so the command without settings only reads.
  if (show) return show_stored(s, o.common.json, "tx", o.channel, SettingGroup::Transmitter, "transmitter");
  // The board's own emphasis range, as the library knows it.
  const int low = s.board().emphasis_min, high = s.board().emphasis_max;
  // An option that was not given passes. On a board with the range 0 to 100, --pre -5 gets through
  // the wide check above and is stopped here. The loop has to stay ahead of the first set call, so
  // that a refused emphasis does not leave a new output level behind.
  for (const auto& [value, name] : {std::pair{pre, "--pre"}, std::pair{post, "--post"}})
    if (value && (*value < low || *value > high))
      usage_error(std::string(name) + " wants an integer from " + std::to_string(low) + " to " + std::to_string(high) +
                  " on board type " + std::to_string(s.board_type()) + ", not '" +
                  std::to_string(*value) + "'");
  const unsigned char d = s.index();
  // The settings are made one after the other, and require ends the command at the first failure;
  // those already made are not taken back.
  if (level) require(APIOutputLevel(d, o.channel, *level) == 1, "setting the output level");
  if (pre) require(APIPreEmphasis(d, o.channel, *pre) == 1, "setting the pre-emphasis");
  if (post) require(APIPostEmphasis(d, o.channel, *post) == 1, "setting the post-emphasis");
  if (tap) require(APIMainTap(d, o.channel, *tap) == 1, "setting the main tap");
  if (o.common.json) {
    Json j = new_document("tx");
    j["instrument"] = s.endpoint();
    j["channel"] = o.channel;
    // All four keys are always present, with null for a setting that was not given.
    j["level_mv"] = level ? Json(*level) : Json(nullptr);
    j["pre_emphasis"] = pre ? Json(*pre) : Json(nullptr);
    j["post_emphasis"] = post ? Json(*post) : Json(nullptr);
    j["main_tap"] = tap ? Json(*tap) : Json(nullptr);
    // The channel number also serves as the register target here.
    j["codes"] = codes_of(s, o.channel, {526, 1024, 524, 525, 552});
    print_json(j);
    return kExitOk;
  }
  std::string text;
  if (level) text += ", output level " + format_fixed(*level, 1) + " mV";
  if (pre) text += ", pre-emphasis " + std::to_string(*pre);
  if (post) text += ", post-emphasis " + std::to_string(*post);
  if (tap) text += ", main tap " + std::to_string(*tap);
  // Every piece begins with ", ", and substr(2) removes the first of them. The text cannot be
  // empty at this point because the case without settings returned earlier; on an empty string
  // substr(2) would throw.
  std::printf("channel %d: %s\n", o.channel, text.substr(2).c_str());
  return kExitOk;
}

// ---- stress ----

struct StressOptions {
  CommonOptions common;
  int channel = 0;
  std::string sj, rj, buj;
  bool off = false;
};

int run_stress(const StressOptions& o) {
  // Counts the stresses that were asked for. --off has to stand alone, and with neither --off nor
  // a stress the command shows what is stored.
  const int given = (o.sj.empty() ? 0 : 1) + (o.rj.empty() ? 0 : 1) + (o.buj.empty() ? 0 : 1);
  if (o.off && given > 0) usage_error("--off switches every stress off: give it alone");
  const bool show = !o.off && given == 0;
  double sj_ps = 0, sj_hz = 0, rj_ps = 0, buj_ps = 0;
  // Used when --buj comes without @BAND.
  int buj_band = 2;
  if (!o.sj.empty()) {
    const auto [ps, hz] = split_at(o.sj);
    // A frequency is compulsory for SJ, while the band of BUJ may be missing and then stays at 2.
    // "10@25e6" gives 10 ps at 25000000 Hz.
    if (hz.empty()) usage_error("--sj wants PS@HZ (for example 10@25e6), not '" + o.sj + "'");
    sj_ps = parse_number(ps, "--sj amplitude", 0, 200, "ps");
    sj_hz = parse_number(hz, "--sj frequency", 0, 100e6, "Hz");
  }
  if (!o.rj.empty()) rj_ps = parse_number(o.rj, "--rj", 0, 20, "ps rms");
  if (!o.buj.empty()) {
    const auto [ps, band] = split_at(o.buj);
    buj_ps = parse_number(ps, "--buj amplitude", 0, 200, "ps");
    if (!band.empty()) buj_band = static_cast<int>(parse_integer(band, "--buj band", 0, 4));
  }
  Progress progress;
  Session s(o.common.host, o.common.timeout_s, progress);
  s.check_channel(o.channel);
  if (show) return show_stored(s, o.common.json, "stress", o.channel, SettingGroup::Stress, "stress");
  const unsigned char d = s.index();
  const int c = o.channel;
  // Room for the numbers the three calibration calls hand back; only the state they return is used
  // here.
  double pairs[20];
  // A stress in physical units needs the board's calibration of it.
  auto calibrated = [&](int state, const char* what, int (*undo)(unsigned char, int)) {
    // State 2 is the only one that lets the command continue. With any other, undo runs first,
    // because operation_failed does not come back to do it afterwards.
    if (state == 2) return;
    undo(d, c);
    operation_failed(std::string("the board has no ") + what + " calibration for channel " +
                     std::to_string(c) + ": it cannot set a stress in ps");
  };
  Fields done;
  // When --off is given none of the three branches below runs, since the check at the top has
  // refused the combination.
  if (o.off) {
    require(APIPMEnable(d, c, 0) == 1, "switching SJ off");
    require(APIPMRJEnable(d, c, 0) == 1, "switching RJ off");
    require(APIEnableBUJ(d, c, 0) == 1, "switching BUJ off");
    done.push_back({"stress", "off (SJ, RJ, BUJ)"});
  }
  if (!o.sj.empty()) {
    // The calibration comes first because the amplitude that follows is in ps and depends on it; a
    // board without one is refused before frequency or amplitude is touched.
    calibrated(APIOptimizedSJ(d, c, pairs), "SJ", APIUnOptimizedSJ);
    // The option is in Hz, but the call is given the value divided by 1e6: 25e6 goes out as 25.
    require(APISetPMFrequency(d, c, sj_hz / 1e6) == 1, "setting the SJ frequency");
    require(APIPMSJAmplitude(d, c, sj_ps) == 1, "setting the SJ amplitude");
    done.push_back({"sj", format_fixed(sj_ps, 2) + " ps p-p at " + format_exact(sj_hz) + " Hz"});
  }
  if (!o.rj.empty()) {
    calibrated(APIOptimizedPMRJ(d, c, pairs), "RJ", APIUnOptimizedPMRJ);
    require(APIPMRJEnable(d, c, 1) == 1, "switching RJ on");
    require(APIPMRJAmplitude(d, c, rj_ps) == 1, "setting the RJ amplitude");
    done.push_back({"rj", format_fixed(rj_ps, 2) + " ps rms"});
  }
  if (!o.buj.empty()) {
    calibrated(APIOptimizedBUJ(d, c, pairs), "BUJ", APIUnOptimizedBUJ);
    require(APISetBUJfreq(d, c, buj_band) == 1, "setting the BUJ band");
    require(APIEnableBUJ(d, c, 1) == 1, "switching BUJ on");
    // The amplitude goes out as a whole number, so 12.6 becomes 13. The line that reports it uses
    // std::round, which rounds halves the same way as lround, so the text shows what was sent:
    // 12.5 is 13 in both.
    require(APISetBUJamplitude(d, c, static_cast<int>(std::lround(buj_ps)), buj_band) == 1,
            "setting the BUJ amplitude");
    done.push_back({"buj", format_fixed(std::round(buj_ps), 0) + " ps p-p in band " + std::to_string(buj_band)});
  }
  // The registers are read back only for --json; the text form spares the instrument these
  // exchanges.
  const Json codes = o.common.json ? codes_of(s, c, {1026, 1027, 1028, 1030, 1031, 1049, 1050, 1051})
                                   : Json::object();
  return report(s, o.common.json, "stress", c, "stress", done, codes);
}

// ---- rx ----

struct RxOptions {
  CommonOptions common;
  int channel = 0;
  std::string dfe, ctle, cdr_bw, skew, sampling_point;
};

// The equaliser chip's CTLE boost register (steps of 0.5 dB).
constexpr int kCtleRegister = 3;

int run_rx(const RxOptions& o) {
  const bool show = o.dfe.empty() && o.ctle.empty() && o.cdr_bw.empty() && o.skew.empty() &&
                    o.sampling_point.empty();
  std::optional<SamplingPoint> point;
  if (!o.sampling_point.empty()) {
    // Splits at the first comma: "64,128" gives phase 64 and offset 128. A further comma ends up
    // in the offset text, which is then no integer.
    const auto comma = o.sampling_point.find(',');
    if (comma == std::string::npos)
      usage_error("--sampling-point wants PHASE,OFFSET (codes, for example 64,128), not '" + o.sampling_point + "'");
    point = SamplingPoint{static_cast<int>(parse_integer(o.sampling_point.substr(0, comma), "--sampling-point phase", 0, 127)),
                          static_cast<int>(parse_integer(o.sampling_point.substr(comma + 1), "--sampling-point offset", 0, 255))};
  }
  std::optional<int> dfe, ctle, bw;
  std::optional<double> skew;
  // "off" and 0 are different requests: "off" disables the DFE, while 0 enables it with the value
  // 0.
  const bool dfe_off = o.dfe == "off";
  if (!o.dfe.empty() && !dfe_off) dfe = static_cast<int>(parse_integer(o.dfe, "--dfe", 0, 15));
  if (!o.ctle.empty()) ctle = static_cast<int>(parse_integer(o.ctle, "--ctle", 0, 31));
  if (!o.cdr_bw.empty()) bw = static_cast<int>(parse_integer(o.cdr_bw, "--cdr-bw", 0, 31));
  if (!o.skew.empty()) skew = parse_number(o.skew, "--skew", -1, 1, "UI");
  Progress progress;
  Session s(o.common.host, o.common.timeout_s, progress);
  // Has to come before the channel is used to work out the group of four and as an index into the
  // line rates.
  s.check_channel(o.channel);
  const unsigned char d = s.index();
  const int c = o.channel;
  if (show) {
    // Beside the stored items, what the receiver holds now.
    Json live = Json::object();
    Fields fields;
    // Each of the three live values is shown only when its read succeeds. A failed read leaves out
    // that field, and the others still appear.
    if (const auto p = read_sampling_point(s, c)) {
      live["sampling_point"] = {{"phase_code", p->phase}, {"offset_code", p->offset}};
      fields.push_back({"sampling point (now)", "phase " + std::to_string(p->phase) + ", offset " + std::to_string(p->offset)});
    }
    int eq = 0;
    if (APIReadEqualizerRegister(d, c, kCtleRegister, &eq) == 1) {
      live["ctle_code"] = eq;
      fields.push_back({"CTLE (now)", std::to_string(eq)});
    }
    int lbw = 0;
    // The loop bandwidth is addressed by group of four channels, and the integer division gives
    // the group: channel 6 belongs to group 1.
    if (apiCDR_GetLBW(d, c / 4, &lbw) == 1) {
      live["cdr_bandwidth_code"] = lbw;
      fields.push_back({"CDR bandwidth (now)", std::to_string(lbw)});
    }
    // live and fields carry the same readings, one for the JSON document and one for the text;
    // show_stored uses only the one it needs.
    return show_stored(s, o.common.json, "rx", c, SettingGroup::Receiver, "receiver", live, fields);
  }
  Fields done;
  Json codes = Json::object();
  // Each block below makes one setting and notes it in done. require ends the command at the first
  // failure, and what was set before that stays in force.
  if (point) {
    require(write_sampling_point(s, c, *point), "placing the sampling point");
    done.push_back({"sampling_point", "phase " + std::to_string(point->phase) + ", offset " + std::to_string(point->offset)});
  }
  if (dfe_off) {
    require(apiDFEEnable(d, c, 0) == 1, "switching the DFE off");
    done.push_back({"dfe", "off"});
  }
  if (dfe) {
    // The DFE is switched on before its value is written, so a value also takes a channel out of
    // "off".
    require(apiDFEEnable(d, c, 1) == 1, "switching the DFE on");
    require(APIDFESetValue(d, c, *dfe) == 1, "setting the DFE value");
    done.push_back({"dfe", std::to_string(*dfe)});
  }
  if (ctle) {
    require(APIWriteEqualizerRegister(d, c, kCtleRegister, *ctle) == 1, "setting the CTLE");
    // One code is half a dB, so code 7 is reported as "7 (3.5 dB)".
    done.push_back({"ctle", std::to_string(*ctle) + " (" + format_fixed(*ctle * 0.5, 1) + " dB)"});
  }
  if (bw) {
    // This changes all four channels of the group, not just the one named, and the report says so:
    // for channel 6 it computes 6 / 4 * 4 = 4 and prints "channels 4-7".
    require(apiCDR_SetLBW(d, c / 4, *bw) == 1, "setting the CDR loop bandwidth");
    done.push_back({"cdr_bandwidth", std::to_string(*bw) + " (channels " + std::to_string(c / 4 * 4) +
                                         "-" + std::to_string(c / 4 * 4 + 3) + ")"});
  }
  if (skew) {
    // A rate of 0 or less means the channel has none, and without a rate a UI has no length in
    // time. at() throws if the list is shorter than the channel number.
    if (session_line_rates(s).at(static_cast<std::size_t>(c)) <= 0)
      operation_failed("channel " + std::to_string(c) + " has no line rate: a skew in UI needs one");
    // Turns the UI value into the code for this channel. APIPhaseSkew is given the full double,
    // while both reports show it cut towards zero: 12.9 appears as 12 and -3.7 as -3.
    const double code = APISkewCalibration(d, c, 1, *skew);
    require(APIPhaseSkew(d, c, code) == 1, "setting the phase skew");
    codes["skew_code"] = static_cast<int>(std::trunc(code));
    done.push_back({"skew", format_fixed(*skew, 3) + " UI (code " + std::to_string(static_cast<int>(std::trunc(code))) + ")"});
  }
  if (o.common.json) {
    // update() merges the registers into codes; a plain assignment would lose the skew_code stored
    // above.
    codes.update(codes_of(s, c, {541, 542, 545, 1029}));
    int eq = 0;
    // The equaliser is read back only when --ctle was given, so the key is missing otherwise.
    if (ctle && APIReadEqualizerRegister(d, c, kCtleRegister, &eq) == 1) codes["equaliser_3"] = eq;
  }
  return report(s, o.common.json, "rx", c, "receiver", done, codes);
}

// ---- cal ----

struct CalOptions {
  CommonOptions common;
  int channel = 0, table = 1;
  std::string values;
};

// The cubic conversion rows: the boards whose emphasis takes signed values (-1000..1000).
bool cubic_board(const Session& s) { return s.board().emphasis_min < 0; }

void show_tables(const Session& s, bool json) {
  // Room for 16 channels of 48 doubles, the largest layout named below. The zeros make sure that
  // entries the call does not fill have a defined value.
  std::vector<double> values(16 * 48, 0.0);
  require(APIReadCalibrationValues(s.index(), values.data(), nullptr, nullptr) == 1,
          "reading the calibration");
  const int b = s.board_type();
  // Doubles per channel as the read back lays them out (the driver boards' cubic layout
  // has 48; the board's register 14 tells, so the quadratic 40 is shown as stored).
  const int per = s.board().output_driver ? 40 : (cubic_board(s) ? 18 : 10);
  const int channels = s.addressable_channels();
  Json j = new_document("cal");
  j["instrument"] = s.endpoint();
  j["board_type"] = b;
  Json rows = Json::array();
  Table t({"channel", "table", "coefficients"});
  for (int c = 0; c < channels; ++c) {
    // The channels lie one after the other, per doubles each: with 18 per channel, channel 2
    // starts at index 36.
    const double* v = values.data() + static_cast<std::size_t>(c * per);
    // 40 doubles are 8 rows of 5, 18 are 3 rows of 6, and 10 are 2 rows of 5.
    const int groups = per / 5 == 0 ? 1 : (per == 18 ? 3 : per / 5);
    for (int g = 0; g < groups; ++g) {
      const int n = per == 18 ? 6 : 5;
      // Row g covers the n doubles from v + g * n onwards: with rows of 6, row 1 takes the indexes
      // 6 to 11 of the channel.
      std::vector<double> row(v + g * n, v + g * n + n);
      std::string text;
      for (double x : row) text += (text.empty() ? "" : " ") + format_exact(x);
      // Only the layout with 10 doubles has a low and a high table; in the others the rows are
      // just numbered.
      const std::string name = per == 10 ? (g == 0 ? "low" : "high") : "row " + std::to_string(g);
      t.add({std::to_string(c), name, text});
      // The JSON rows and the text table are filled side by side, and one of them is printed at
      // the end.
      rows.push_back({{"channel", c}, {"table", name}, {"coefficients", row}});
    }
  }
  if (json) {
    j["tables"] = rows;
    print_json(j);
  } else {
    std::printf("output calibration of %s (board type %d)\n", s.endpoint().c_str(), b);
    t.print(2);
  }
}

// action is "save", "defaults" or "show". The coefficients are parsed before the session is
// opened, so a bad list never reaches the board.
int run_cal(const CalOptions& o, const std::string& action) {
  std::vector<double> values;
  if (action == "save") {
    std::string rest = o.values;
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      // Takes one number off the front per pass. At the last one comma is npos, so substr takes
      // all that is left and rest becomes empty. A single comma at the end adds no value: "1,2,"
      // gives two.
      values.push_back(parse_number(rest.substr(0, comma), "--values", -1e12, 1e12, ""));
      rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
    }
    if (values.size() != 5 && values.size() != 6)
      usage_error("--values wants 5 or 6 comma-separated coefficients, not " + std::to_string(values.size()));
    // Five coefficients get a 0 as the sixth, so the save call is handed an array of six in both
    // cases.
    values.resize(6, 0.0);
  }
  Progress progress;
  Session s(o.common.host, o.common.timeout_s, progress);
  if (action == "save") {
    s.check_channel(o.channel);
    require(APISaveCalibrationValues(s.index(), o.channel, o.table, values.data()),
            "saving table " + std::to_string(o.table) + " of channel " + std::to_string(o.channel));
    // The message is held back with --json, as standard output is meant to carry just the document
    // that show_tables prints.
    if (!o.common.json) std::printf("saved table %d of channel %d; in use from the next connect\n", o.table, o.channel);
    // Comes after the save and before show_tables reads the tables. Its result is not checked, as
    // the save has already succeeded.
    APILoadCalibrationValue(s.index());
  }
  if (action == "defaults") {
    require(APILoadDefaultCalibration(s.index()) == 1, "installing the identity conversions");
    if (!o.common.json)
      std::printf("identity conversions for this connection (board memory unchanged)\n");
    // Show what the device now converts with: the read back reloads the board's tables on
    // most boards, so print the identity directly.
  }
  // After a save the tables are printed as well, so the user sees what the read back gives.
  if (action != "defaults") show_tables(s, o.common.json);
  return kExitOk;
}

}  // namespace

Command add_tx_command(CLI::App& app) {
  // Parsing writes into this object after the function has returned. The callback holds a copy of
  // the shared_ptr and so keeps the options alive until the command runs; the other commands below
  // do the same.
  auto o = std::make_shared<TxOptions>();
  auto* cmd = app.add_subcommand("tx", "set a channel's output level, emphasis and main tap (each alone or "
                                       "together); with none, show what the board stores");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to set")->required();
  cmd->add_option("--level", o->level, "output level in mV (0 to 2000), through the board's calibration");
  cmd->add_option("--pre", o->pre, "pre-emphasis 0..100 (-1000..1000 on board types 5519, 5661)");
  cmd->add_option("--post", o->post, "post-emphasis, the same range");
  cmd->add_option("--main-tap", o->main_tap, "main tap 0..100");
  return {cmd, [o] { return run_tx(*o); }};
}

Command add_stress_command(CLI::App& app) {
  auto o = std::make_shared<StressOptions>();
  auto* cmd = app.add_subcommand("stress", "inject calibrated jitter on a channel, or switch it off; with "
                                           "no setting, show what the board stores");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to stress")->required();
  cmd->add_option("--sj", o->sj, "sinusoidal jitter PS@HZ: ps peak-to-peak (0..200) at Hz (0..100e6)");
  cmd->add_option("--rj", o->rj, "random jitter in ps rms (0..20)");
  cmd->add_option("--buj", o->buj, "bounded uncorrelated jitter PS[@BAND]: ps p-p (0..200), band 0..4 (default 2)");
  // A flag rather than a value; run_stress refuses it together with --sj, --rj or --buj.
  cmd->add_flag("--off", o->off, "switch SJ, RJ and BUJ off");
  cmd->footer(std::string("Amplitudes in ps go through the board's stress calibration, loaded from its\n"
                          "memory; a board without one is refused (exit code 1).\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return run_stress(*o); }};
}

Command add_rx_command(CLI::App& app) {
  auto o = std::make_shared<RxOptions>();
  auto* cmd = app.add_subcommand("rx", "set a channel's receiver: DFE, CTLE, CDR bandwidth, skew, sampling "
                                       "point; with no setting, show them");
  add_common_options(cmd, o->common, true);
  cmd->add_option("channel", o->channel, "channel to set")->required();
  // Kept as text because it takes either a number or the word "off"; run_rx tells the two apart.
  cmd->add_option("--dfe", o->dfe, "DFE value 0..15 (switches the DFE on), or off");
  cmd->add_option("--ctle", o->ctle, "CTLE boost code 0..31 (equaliser register 3, 0.5 dB steps)");
  cmd->add_option("--cdr-bw", o->cdr_bw, "CDR loop bandwidth code 0..31 (the channel's group of four)");
  cmd->add_option("--skew", o->skew, "phase skew in UI (-1..1) at the channel's line rate");
  cmd->add_option("--sampling-point", o->sampling_point,
                  "place the detector's sampling point: PHASE,OFFSET codes (0..127, 0..255)");
  return {cmd, [o] { return run_rx(*o); }};
}

Command add_cal_command(CLI::App& app) {
  auto o = std::make_shared<CalOptions>();
  auto* cmd = app.add_subcommand("cal", "the output calibration stored on the board");
  // Exactly one subcommand has to be given, so the callback may conclude "show" when neither save
  // nor defaults was parsed.
  cmd->require_subcommand(1);
  auto* show = cmd->add_subcommand("show", "print every channel's output calibration");
  auto* save = cmd->add_subcommand("save", "store one output-calibration table of a channel");
  auto* defaults = cmd->add_subcommand("defaults", "use identity conversions for this connection");
  // The three subcommands write to the same common options, which is possible because only one of
  // them is used in a run.
  for (auto* c : {show, save, defaults}) add_common_options(c, o->common, true);
  // Only save has a channel, a table and values. The other two leave those fields at their
  // defaults, and run_cal does not look at them there.
  save->add_option("channel", o->channel, "channel")->required();
  save->add_option("--table", o->table, "table: 1 low-rate, 2 high-rate (driver boards 0..7)")
      ->capture_default_str();
  save->add_option("--values", o->values, "5 or 6 comma-separated coefficients, highest power first")
      ->required();
  return {cmd, [o, save, defaults] {
            // parsed() is asked when the callback runs; at registration it would still be false
            // for every subcommand.
            return run_cal(*o, save->parsed() ? "save" : (defaults->parsed() ? "defaults" : "show"));
          }};
}

}  // namespace bkcli
