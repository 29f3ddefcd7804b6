// bertkit config dump FILE / config apply FILE: a whole board's settings as one JSON file.
//
// Every setting operation of the instrument records its value as a status item in board
// memory (the board re-applies them at power-up), so the items are the settings the board
// stores and the library can read back: per channel the line rate and clock source, the
// pattern, the transmitter, the receiver and the stress. `dump` reads them all; `apply`
// writes the ones that differ from the board's back through the operations that set them,
// reads every item again and compares it with the file. A setting the board never stored
// is null in the file and left alone by apply.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "commands/commands.h"
#include "errors.h"
#include "render/output.h"
#include "run/ber_run.h"
#include "run/rate_setter.h"
#include "session.h"

namespace bkcli {
namespace {

// Written by settings_json and required to match exactly by read_file. If the two ever differ,
// apply refuses the files that dump writes, so a change here also shuts out every file already
// written.
inline constexpr const char* kConfigSchema = "bertkit-config/1";

// The operation that sets an item. Items set together (the pattern's four, the sampling
// point's two, the line rate's two) share a writer and are written in one call.
enum class Writer {
  // run_apply remembers pairs of channel and writer, so two items that share a writer lead to one
  // call. Each writer needs its own case in Applier::write.
  LineRate, ReadOnly, Loopback, FmAmplitude, FmFrequency,
  TxEnable, Pattern, UserPattern, Level, PreEmphasis, PostEmphasis, MainTap, OutputDriver, Peaking,
  ErrorInsertion, RxEnable, Dfe, SamplingPoint, Skew, InnerEye, OuterEye,
  SjFrequency, SjAmplitude, RjAmplitude, AmRjAmplitude, BujBand, BujAmplitude,
};

// One row of the settings table. The group and key form the JSON path of the value, the item is
// the number passed to APIMonitor, and the writer picks the call that sets it.
struct Item {
  const char* group;  // "board", or the channel's "line_rate", "pattern", "tx", "rx", "stress"
  const char* key;    // JSON key, with its unit where it has one
  int item;           // status item number
  Writer writer;
};

// In the order apply writes them: the line rate first (it reprograms the clock), then
// what the generator sends, the receiver, and the stress. "board" items are channel 0's
// items that hold a board-wide setting.
const std::vector<Item>& items() {
  using W = Writer;
  // Item numbers must stay unique, because Values is keyed by number alone and board items share
  // channel 0's map with that channel's own items. The order of the rows is the order of the
  // writes, so moving a row moves its write. For example, pattern.code comes before user_word
  // because the word is stored according to a polarity that the pattern call sets. A new row is
  // dumped and accepted from a file without further code, as long as its group is "board" or one
  // of kChannelGroups.
  static const std::vector<Item> table = {
      {"board", "clock_output_selection", 2, W::ReadOnly},
      {"board", "internal_loopback", 29, W::Loopback},
      {"board", "fm_amplitude", 38, W::FmAmplitude},
      {"board", "fm_frequency_hz", 39, W::FmFrequency},
      {"line_rate", "line_rate_gbps", 1, W::LineRate},
      {"line_rate", "clock_source", 0, W::LineRate},
      {"pattern", "code", 5, W::Pattern},
      {"pattern", "option1", 10, W::Pattern},
      {"pattern", "polarity", 8, W::Pattern},
      {"pattern", "option2", 11, W::Pattern},
      {"pattern", "user_word", 6, W::UserPattern},
      {"pattern", "user_word_first", 28, W::UserPattern},
      {"tx", "transmitter_on", 3, W::TxEnable},
      {"tx", "level_mv", 9, W::Level},
      {"tx", "pre_emphasis", 14, W::PreEmphasis},
      {"tx", "post_emphasis", 15, W::PostEmphasis},
      {"tx", "main_tap", 49, W::MainTap},
      {"tx", "output_driver", 36, W::OutputDriver},
      {"tx", "peaking_on", 51, W::Peaking},
      {"tx", "error_insertion", 16, W::ErrorInsertion},
      {"rx", "receiver_on", 4, W::RxEnable},
      {"rx", "dfe", 17, W::Dfe},
      {"rx", "sampling_phase_code", 19, W::SamplingPoint},
      {"rx", "sampling_offset_code", 20, W::SamplingPoint},
      {"rx", "skew_code", 21, W::Skew},
      {"rx", "inner_eye_level", 31, W::InnerEye},
      {"rx", "outer_eye_level", 50, W::OuterEye},
      {"stress", "sj_frequency_mhz", 22, W::SjFrequency},
      {"stress", "sj_amplitude_code", 23, W::SjAmplitude},
      {"stress", "rj_amplitude_code", 24, W::RjAmplitude},
      {"stress", "am_rj_amplitude_code", 25, W::AmRjAmplitude},
      {"stress", "buj_band", 43, W::BujBand},
      {"stress", "buj_amplitude_code", 42, W::BujAmplitude},
  };
  return table;
}

// The groups that settings_json writes for each channel and the only ones read_file accepts there.
// "board" is left out because its items sit beside the channel list, in an object of their own.
const char* const kChannelGroups[] = {"line_rate", "pattern", "tx", "rx", "stress"};

// What one board holds, or one file asks for: channel -> item -> value (NaN: not stored).
using Values = std::map<int, std::map<int, double>>;

// The numbers in Values come from this same table, so a miss means a mistake in the program and
// not a bad file, hence the logic_error. The reference points into the static table and stays
// valid for the whole run.
const Item& item_numbered(int number) {
  for (const Item& it : items())
    if (it.item == number) return it;
  throw std::logic_error("no status item " + std::to_string(number) + " in the settings table");
}

// NaN is unequal to itself, so two items that were never stored need the extra test to count as
// equal. Otherwise the match is exact, with no tolerance: 25.78125 and 25.7812 are different
// settings and would be written or reported.
bool same(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

std::string value_text(double v) { return std::isfinite(v) ? format_exact(v) : "null"; }

// Reads every item of every addressable channel (board items from channel 0 only).
Values read_board(const Session& s, Progress& progress) {
  // The result has an entry for every item of every channel, with NaN for those not stored. The
  // callers rely on this when they look items up with at(), which throws on a missing key.
  Values v;
  for (int ch = 0; ch < s.addressable_channels(); ++ch) {
    progress.show("reading the stored settings of channel " + std::to_string(ch) + " ...");
    for (const Item& it : items()) {
      if (std::string(it.group) == "board" && ch != 0) continue;
      // Starting from NaN means that an item for which the call succeeds without giving a value
      // counts as not stored, rather than as 0, which could be a real setting.
      double value = NAN;
      require(APIMonitor(s.index(), ch, static_cast<unsigned char>(it.item), &value) == 1,
              "reading status item " + std::to_string(it.item) + " of channel " + std::to_string(ch));
      v[ch][it.item] = value;
    }
  }
  progress.clear();
  return v;
}

// Builds the document that read_file takes back. The fields for the source, time, program version
// and address are there for the reader; apply looks only at the schema, the board type and serial,
// the board object and the channels.
Json settings_json(const Session& s, const Values& v) {
  Json j;
  j["schema"] = kConfigSchema;
  j["source"] = "stored status items";
  j["taken_at"] = iso_time_now();
  j["written_by"] = std::string("bertkit ") + bertkit_version();
  j["instrument"] = {{"address", s.endpoint()},
                     {"board_type", s.board_type()},
                     {"board_serial", static_cast<uint32_t>(APIReadBoardSN(s.index()))},
                     {"channels", s.channels()}};
  // Channel 0's map also holds the board items. They are written once here and do not show up
  // again under channel 0, because the loop below picks items by channel group.
  Json board = Json::object();
  for (const Item& it : items())
    if (std::string(it.group) == "board") board[it.key] = json_number(v.at(0).at(it.item));
  j["board"] = board;
  Json chans = Json::array();
  for (const auto& [ch, values] : v) {
    Json c;
    c["channel"] = ch;
    for (const char* g : kChannelGroups) {
      Json group = Json::object();
      for (const Item& it : items())
        if (std::string(it.group) == g) group[it.key] = json_number(values.at(it.item));
      c[g] = group;
    }
    chans.push_back(c);
  }
  j["channels"] = chans;
  return j;
}

// ---- reading a file ----

[[noreturn]] void bad_file(const std::string& path, const std::string& why) {
  usage_error(path + " is not a bertkit settings file: " + why);
}

// A null becomes NaN, the same mark read_board uses for an item not stored, and apply then passes
// over it. Since NaN has that meaning, a number that is not finite is refused rather than taken as
// "leave alone".
double file_value(const std::string& path, const std::string& where, const Json& v) {
  if (v.is_null()) return NAN;
  if (!v.is_number()) bad_file(path, where + " wants a number or null, not " + v.dump());
  const double d = v.get<double>();
  if (!std::isfinite(d)) bad_file(path, where + " is not a finite number");
  return d;
}

struct ConfigFile {
  int board_type = 0;
  // Wide enough for every 32-bit serial number plus -1, which means the file gives none.
  int64_t board_serial = -1;
  Values values;  // only the channels and items the file gives
};

// Checks the whole file before anything is applied: any error in it ends the command through
// usage_error or bad_file. What it can't check without a board, the board type and the channel
// numbers, is left to run_apply.
ConfigFile read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) usage_error("config apply cannot read " + path);
  Json j;
  try {
    j = Json::parse(in);
  } catch (const std::exception& e) {
    bad_file(path, std::string("not JSON (") + e.what() + ")");
  }
  if (!j.is_object()) bad_file(path, "not a JSON object");
  if (j.value("schema", std::string()) != kConfigSchema)
    bad_file(path, std::string("its \"schema\" is not \"") + kConfigSchema + "\"");
  ConfigFile f;
  const Json inst = j.value("instrument", Json::object());
  // The contains test has to come first, because operator[] on a const JSON object requires the
  // key to exist. It is also false when "instrument" is not an object, so that case ends in the
  // same message.
  if (!inst.contains("board_type") || !inst["board_type"].is_number_integer())
    bad_file(path, "instrument.board_type is missing");
  f.board_type = inst["board_type"].get<int>();
  if (inst.contains("board_serial") && inst["board_serial"].is_number_integer())
    f.board_serial = inst["board_serial"].get<int64_t>();
  // Adds one group of settings to a channel's values. The group has to match as well as the key,
  // so "level_mv" is known under "tx" but refused under "rx".
  auto take = [&](int ch, const std::string& group, const Json& object) {
    if (!object.is_object()) bad_file(path, group + " of channel " + std::to_string(ch) + " is not an object");
    for (const auto& [key, value] : object.items()) {
      const Item* found = nullptr;
      for (const Item& it : items())
        if (group == it.group && key == it.key) found = &it;
      // A key this version does not know is refused: a setting that is silently skipped
      // would pass the verification unseen.
      if (found == nullptr) bad_file(path, "unknown setting " + group + "." + key);
      // A null is entered too, as NaN, so a channel whose settings are all null still has its
      // number checked later. A channel entry with no settings at all leaves no trace in the
      // values.
      f.values[ch][found->item] = file_value(path, group + "." + key, value);
    }
  };
  // Board-wide settings are filed under channel 0, where read_board puts them too, so both sides
  // can be compared item by item.
  if (j.contains("board")) take(0, "board", j["board"]);
  if (!j.contains("channels") || !j["channels"].is_array()) bad_file(path, "\"channels\" is missing");
  // Without this check a second entry for the same channel would merge into the first, and its
  // values would silently replace the earlier ones.
  std::set<int> seen;
  for (const Json& c : j["channels"]) {
    if (!c.is_object() || !c.contains("channel") || !c["channel"].is_number_integer())
      bad_file(path, "a channel entry without its \"channel\" number");
    const int ch = c["channel"].get<int>();
    if (!seen.insert(ch).second) bad_file(path, "channel " + std::to_string(ch) + " is given twice");
    for (const auto& [key, value] : c.items()) {
      if (key == "channel") continue;
      bool known = false;
      for (const char* g : kChannelGroups) known |= key == g;
      if (!known) bad_file(path, "unknown group \"" + key + "\" in channel " + std::to_string(ch));
      take(ch, key, value);
    }
  }
  return f;
}

// ---- applying ----

struct Change {
  int channel;
  const Item* item;
  double from, to;
};

// Limits the value before the cast, since converting an out-of-range double to an integer is
// undefined. The constant rounds to 2^64 as a double, so everything from there up gives
// UINT64_MAX, and negative values give 0. NaN passes both tests, so callers must rule it out
// first.
uint64_t word_of(double v) { return v <= 0 ? 0 : v >= 18446744073709551615.0 ? UINT64_MAX : static_cast<uint64_t>(v); }
// Drops the fraction towards zero: 3.9 gives 3 and -3.9 gives -3. The value must not be NaN.
int int_of(double v) { return static_cast<int>(std::trunc(v)); }

// Turns the wanted settings into calls to the instrument. It keeps references to the board's and
// the file's values, so both must outlive it. The board's values are those read before the first
// write and are not refreshed while writing goes on.
class Applier {
 public:
  Applier(const Session& s, const Values& board, const Values& want, const std::string& profiles)
      : s_(s), board_(board), want_(want), profiles_(profiles) {}

  // The value the channel's item should hold after apply: the file's, else the board's.
  double target(int ch, int item) const {
    // A missing channel, a missing item and a null in the file all lead to the board's value. This
    // lets a call that sets several items at once keep those the file does not mention: a file
    // that gives only the polarity still sends the board's own pattern code.
    const auto c = want_.find(ch);
    if (c != want_.end()) {
      const auto i = c->second.find(item);
      if (i != c->second.end() && !std::isnan(i->second)) return i->second;
    }
    return board_.at(ch).at(item);
  }

  // Runs the one operation behind a writer, with every argument taken from target(). run_apply
  // calls it only for an item to which the file gives a number, so a writer with a single item
  // always has a value. Writers with several items must deal with partners that may be NaN.
  void write(int ch, Writer w) {
    const unsigned char d = s_.index();
    auto t = [&](int item) { return target(ch, item); };
    // For a value that has no sensible default. If the file gives only sampling_phase_code and the
    // board never stored item 20, the call would need an offset nobody has given, so apply stops
    // and names the item.
    auto need = [&](int item, const char* what) {
      const double v = t(item);
      if (std::isnan(v))
        operation_failed("channel " + std::to_string(ch) + ": setting its " + what +
                         " needs status item " + std::to_string(item) + ", which neither the file nor the board holds");
      return v;
    };
    const std::string on = " of channel " + std::to_string(ch);
    switch (w) {
      case Writer::ReadOnly:
        break;
      case Writer::LineRate:
        line_rate();
        break;
      case Writer::Loopback:
        require(APIEnableInternalLoopbcak(d, int_of(t(29))) == 1, "setting the internal loopback");
        break;
      case Writer::FmAmplitude:
        APISetFMAmplitude(d, t(38));
        break;
      case Writer::FmFrequency:
        // The file holds hertz and the call is given the value divided by a million, so 2000000 is
        // passed as 2.
        require(APISetFMFrequency(d, t(39) / 1e6) == 1, "setting the FM frequency");
        break;
      case Writer::TxEnable:
        require(APITXEnable(d, ch, int_of(t(3))) == 1, "switching the transmitter" + on);
        break;
      case Writer::Pattern:
        // Only the pattern code is essential here. The option words and the polarity fall back to
        // 0 when neither the file nor the board has them.
        require(APISetPRBSPattern(d, ch, int_of(need(5, "pattern")), int_of(std::isnan(t(10)) ? 0 : t(10)),
                                  int_of(std::isnan(t(8)) ? 0 : t(8)), int_of(std::isnan(t(11)) ? 0 : t(11))) == 1,
                "setting the pattern" + on);
        break;
      case Writer::UserPattern:
        user_pattern(ch);
        break;
      case Writer::Level:
        require(APIOutputLevel(d, ch, t(9)) == 1, "setting the output level" + on);
        break;
      case Writer::PreEmphasis:
        require(APIPreEmphasis(d, ch, int_of(t(14))) == 1, "setting the pre-emphasis" + on);
        break;
      case Writer::PostEmphasis:
        require(APIPostEmphasis(d, ch, int_of(t(15))) == 1, "setting the post-emphasis" + on);
        break;
      case Writer::MainTap:
        require(APIMainTap(d, ch, int_of(t(49))) == 1, "setting the main tap" + on);
        break;
      case Writer::OutputDriver:
        require(APICML_OutputDriver(d, ch, t(36)) == 1, "setting the output driver" + on);
        break;
      case Writer::Peaking:
        require(APIVPeakEnable(d, ch, int_of(t(51))) == 1, "setting the peaking" + on);
        break;
      case Writer::ErrorInsertion:
        require(APIErrorInsertion(d, ch, int_of(t(16))) == 1, "setting the error insertion" + on);
        break;
      case Writer::RxEnable:
        require(APIRXEnable(d, ch, int_of(t(4))) == 1, "switching the receiver" + on);
        break;
      case Writer::Dfe:
        require(APIDFESetValue(d, ch, int_of(t(17))) == 1, "setting the DFE value" + on);
        break;
      case Writer::SamplingPoint:
        // Phase and offset travel in one call, so changing one of them sends the other again at
        // its present value.
        require(APIChangeBERPhase(d, ch, int_of(need(19, "sampling point")), int_of(need(20, "sampling point"))) == 1,
                "placing the sampling point" + on);
        break;
      case Writer::Skew:
        require(APIPhaseSkew(d, ch, t(21)) == 1, "setting the phase skew" + on);
        break;
      case Writer::InnerEye:
        require(APIInnerEyeLevel(d, ch, int_of(t(31))) == 1, "setting the inner eye level" + on);
        break;
      case Writer::OuterEye:
        require(APIOutterEyeLevel(d, ch, int_of(t(50))) == 1, "setting the outer eye level" + on);
        break;
      // Stress amplitudes are stored as the codes written to the board (through the
      // calibration when it was loaded); a fresh connection has none loaded, so the
      // operations take the stored code as it is.
      case Writer::SjFrequency:
        require(APISetPMFrequency(d, ch, t(22)) == 1, "setting the SJ frequency" + on);
        break;
      case Writer::SjAmplitude:
        require(APIPMSJAmplitude(d, ch, t(23)) == 1, "setting the SJ amplitude" + on);
        break;
      case Writer::RjAmplitude:
        require(APIPMRJAmplitude(d, ch, t(24)) == 1, "setting the RJ amplitude" + on);
        break;
      case Writer::AmRjAmplitude:
        require(APIAMRJAmplitude(d, ch, t(25)) == 1, "setting the AM random amplitude" + on);
        break;
      case Writer::BujBand:
        require(APISetBUJfreq(d, ch, int_of(t(43))) == 1, "setting the BUJ band" + on);
        break;
      case Writer::BujAmplitude:
        // The band goes along with the amplitude. The table writes the band first, and both calls
        // take it from target(), so they agree; a band that was never stored is passed as 0.
        require(APISetBUJamplitude(d, ch, int_of(t(42)), int_of(std::isnan(t(43)) ? 0 : t(43))) == 1,
                "setting the BUJ amplitude" + on);
        break;
    }
  }

 private:
  // The line rate of every channel at once: the board's line-rate operation sets them
  // together (a second rate for the boards that have one).
  void line_rate() {
    // run_apply asks for this writer once for each channel whose rate or clock source changes, but
    // the first call already covers all channels. The later ones return here, so the clock is not
    // reprogrammed again.
    if (line_rate_done_) return;
    line_rate_done_ = true;
    RateRequest q;
    // Channel 0 gives the first rate, and the first other channel with a different known rate
    // gives the second. With targets of 25, 25, 10 and 10, rate1 is 25 and rate2 is 10. If all are
    // equal, rate2 stays the same as rate1, which means no second rate is asked for. Channels
    // without a stored rate are passed over.
    q.rate1 = target(0, 1);
    q.rate2 = q.rate1;
    for (int ch = 1; ch < s_.addressable_channels(); ++ch)
      if (!same(target(ch, 1), q.rate1) && std::isfinite(target(ch, 1))) {
        q.rate2 = target(ch, 1);
        break;
      }
    // A rate that is still NaN here was in neither the file nor the board. It is stopped before
    // the request reaches set_line_rate.
    if (!std::isfinite(q.rate1) || q.rate1 <= 0)
      operation_failed("the line rate of channel 0 is not a rate: " + value_text(q.rate1));
    if (q.rate2 != q.rate1 && !s_.board().second_rate)
      operation_failed("the file gives channels different line rates, which board type " +
                       std::to_string(s_.board_type()) + " cannot set");
    // The clock source is taken from channel 0 alone, and is 0 when it is not known.
    q.source = std::isfinite(target(0, 0)) ? int_of(target(0, 0)) : 0;
    q.profiles = profiles_;
    const RateResult r = set_line_rate(s_, q);
    if (!r.ok) operation_failed(r.failure);
  }

  // The board stores the user word as sent, inverted when the channel's polarity asks for
  // it: one that came back inverted is sent once more inverted, so that the board stores
  // the file's word.
  void user_pattern(int ch) {
    if (!same(target(ch, 5), 5.0)) return;  // used only with pattern code 5
    const unsigned char d = s_.index();
    // Item 28 decides which call is used: with a first word both words go out together, without
    // one only the single word is sent. Without item 6 there is nothing to load.
    const double first = target(ch, 28), second = target(ch, 6);
    if (std::isnan(second)) return;
    const std::string what = "loading the user pattern of channel " + std::to_string(ch);
    auto send = [&](uint64_t w) {
      if (!std::isnan(first))
        require(APISetTxUserPattern61M(d, ch, word_of(first), w) == 1, what);
      else
        require(APISetTxUserPattern(d, ch, w) == 1, what);
    };
    send(word_of(second));
    double stored = NAN;
    require(APIMonitor(d, ch, 6, &stored) == 1, "reading the user pattern of channel " + std::to_string(ch));
    // The word can only be checked by reading it back. If 0x0F is sent and the board stores its
    // inverse, sending the inverse of 0x0F makes it store 0x0F. This is done only for the
    // single-word form and only once; run_apply's final comparison judges the result.
    if (!same(stored, second) && std::isnan(first)) send(~word_of(second));
  }

  const Session& s_;
  const Values& board_;
  const Values& want_;
  std::string profiles_;
  bool line_rate_done_ = false;
};

// ---- the command ----

struct ConfigOptions {
  CommonOptions common;
  std::string file;
  std::string profiles;
  bool all = false;
  bool any_board = false;
};

int run_dump(const ConfigOptions& o) {
  // Nothing is read from the instrument before the file's folder is known to take it.
  const std::filesystem::path path(o.file);
  // A bare file name such as "board.json" has an empty parent path, which stands for the current
  // folder.
  const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : ".";
  if (!std::filesystem::is_directory(folder) || ::access(folder.c_str(), W_OK) != 0)
    usage_error("config dump cannot write " + o.file + ": " + folder.string() + " is not a writable folder");
  Progress progress;
  Session s(o.common.host, o.common.timeout_s, progress);
  const Values v = read_board(s, progress);
  const Json doc = settings_json(s, v);
  {
    // Whole or not at all: a failed write leaves an older file as it was.
    const std::string scratch = o.file + ".part";
    std::ofstream out(scratch, std::ios::trunc);
    out << doc.dump(2) << "\n";
    // Closing flushes what is still buffered, so a full disk shows up in the stream's state before
    // it is tested below. The rename is tried only if the stream is good, and the scratch file is
    // removed if either step fails.
    out.close();
    std::error_code ec;
    if (!out || (std::filesystem::rename(scratch, o.file, ec), ec)) {
      std::filesystem::remove(scratch, ec);
      operation_failed("cannot write " + o.file);
    }
  }
  // The total follows from the table: 4 board items plus 29 for each channel, so 120 for a board
  // with 4 channels.
  int stored = 0, total = 0;
  for (const auto& [ch, values] : v)
    for (const auto& [item, value] : values) ++total, stored += std::isfinite(value);
  if (o.common.json) {
    Json j = new_document("config");
    j["action"] = "dump";
    j["instrument"] = s.endpoint();
    j["file"] = o.file;
    j["channels"] = static_cast<int>(v.size());
    j["settings_stored"] = stored;
    j["settings_not_stored"] = total - stored;
    print_json(j);
  } else {
    std::printf("wrote %s: %d channels of board type %d, %d settings as stored on the board (%d never set: null)\n",
                o.file.c_str(), static_cast<int>(v.size()), s.board_type(), stored, total - stored);
  }
  return kExitOk;
}

// Works in a fixed order: check the file, connect, check that it fits the board, read the board,
// write the differences, then read everything again and compare. Each check that can refuse the
// file comes before the first write.
int run_apply(const ConfigOptions& o) {
  const ConfigFile file = read_file(o.file);
  Progress progress;
  Session s(o.common.host, o.common.timeout_s, progress);
  if (file.board_type != s.board_type() && !o.any_board)
    usage_error(o.file + " holds the settings of board type " + std::to_string(file.board_type) + ", not of " +
                     std::to_string(s.board_type()) + " (--any-board applies it all the same)");
  // Channel numbers are checked before any are used, because the lookups with board.at(ch) further
  // down need every channel of the file to have been read.
  for (const auto& [ch, values] : file.values) {
    (void)values;
    s.check_channel(ch);
  }
  const Values board = read_board(s, progress);
  // The writers whose items differ (or every writer the file gives, with --all).
  std::vector<Change> changes;
  // Counts only settings skipped because the board already has them. Nulls are not counted, and
  // with --all the count stays 0.
  int unchanged = 0;
  std::set<std::pair<int, const Item*>> read_only_differs;
  for (const auto& [ch, values] : file.values)
    for (const auto& [item, value] : values) {
      if (std::isnan(value)) continue;
      const Item* it = &item_numbered(item);
      const double now = board.at(ch).at(item);
      if (same(now, value) && !o.all) {
        ++unchanged;
        continue;
      }
      changes.push_back({ch, it, now, value});
    }
  // Gives the directory a closing slash unless it is empty or already has one: "clocks" becomes
  // "clocks/".
  Applier applier(s, board, file.values, o.profiles.empty() || o.profiles.back() == '/' ? o.profiles : o.profiles + "/");
  // In the table's order, each writer once per channel (the line rate once).
  std::set<std::pair<int, Writer>> done;
  // The table is the outer loop so that all channels get one kind of setting before the next kind
  // begins. Comparing the item pointers works because every Item pointer leads into the one static
  // table.
  for (const Item& it : items())
    for (const Change& c : changes) {
      if (c.item != &it) continue;
      if (it.writer == Writer::ReadOnly) {
        read_only_differs.insert({c.channel, c.item});
        continue;
      }
      // If code and polarity both change on channel 2, the row for code sends all four pattern
      // values, and the row for polarity finds the pair already present and is skipped.
      if (!done.insert({c.channel, it.writer}).second) continue;
      progress.show(std::string("setting ") + it.group + "." + it.key + " of channel " + std::to_string(c.channel) + " ...");
      applier.write(c.channel, it.writer);
    }
  progress.clear();
  // Read back: every item the file gives must now be what the board stores.
  const Values after = read_board(s, progress);
  std::vector<Change> mismatches;
  for (const auto& [ch, values] : file.values)
    for (const auto& [item, value] : values) {
      if (std::isnan(value)) continue;
      const double now = after.at(ch).at(item);
      if (same(now, value)) continue;
      const Item* it = &item_numbered(item);
      if (it->writer == Writer::ReadOnly) continue;  // reported apart
      mismatches.push_back({ch, it, now, value});
    }
  auto name = [](const Change& c) {
    return std::string(c.item->group) + "." + c.item->key + " of channel " + std::to_string(c.channel);
  };
  if (o.common.json) {
    Json j = new_document("config");
    j["action"] = "apply";
    j["instrument"] = s.endpoint();
    j["file"] = o.file;
    // Null when the file has no serial number. A different serial does not stop apply; it is only
    // reported here. The cast to 32 bits without sign matches the way settings_json wrote the
    // number.
    j["board_serial_matches"] =
        file.board_serial < 0 ? Json(nullptr) : Json(file.board_serial == static_cast<uint32_t>(APIReadBoardSN(s.index())));
    Json written = Json::array();
    for (const Change& c : changes) {
      if (c.item->writer == Writer::ReadOnly) continue;
      written.push_back({{"channel", c.channel}, {"setting", std::string(c.item->group) + "." + c.item->key},
                         {"from", json_number(c.from)}, {"to", c.to}});
    }
    j["written"] = written;
    j["unchanged"] = unchanged;
    Json not_set = Json::array();
    for (const auto& [ch, it] : read_only_differs)
      not_set.push_back({{"channel", ch}, {"setting", std::string(it->group) + "." + it->key},
                         {"board", json_number(after.at(ch).at(it->item))},
                         {"file", file.values.at(ch).at(it->item)}});
    j["not_set"] = not_set;
    Json bad = Json::array();
    for (const Change& c : mismatches)
      bad.push_back({{"channel", c.channel}, {"setting", std::string(c.item->group) + "." + c.item->key},
                     {"stored", json_number(c.from)}, {"file", c.to}});
    j["mismatches"] = bad;
    // Items that apply cannot set do not count against this; they are listed under "not_set".
    j["verified"] = mismatches.empty();
    print_json(j);
  } else {
    int n = 0;
    for (const Change& c : changes) n += c.item->writer != Writer::ReadOnly;
    std::printf("applied %s to %s: %d settings written, %d already as in the file\n", o.file.c_str(),
                s.endpoint().c_str(), n, unchanged);
    for (const Change& c : changes)
      if (c.item->writer != Writer::ReadOnly)
        std::printf("  %-40s %s -> %s\n", name(c).c_str(), value_text(c.from).c_str(), value_text(c.to).c_str());
    if (mismatches.empty()) std::printf("read back: the board stores every setting of the file\n");
  }
  // Standard output may be buffered while standard error is not, so the report is flushed before
  // the messages that follow it.
  std::fflush(stdout);
  for (const auto& [ch, it] : read_only_differs)
    std::fprintf(stderr, "bertkit: %s.%s is %s on the board and %s in the file: config apply does not set it\n",
                 it->group, it->key, value_text(after.at(ch).at(it->item)).c_str(),
                 value_text(file.values.at(ch).at(it->item)).c_str());
  // The failure is raised only now, after the report is out, so the user still sees what was
  // written. All mismatches are named in one message.
  if (!mismatches.empty()) {
    std::string list;
    for (const Change& c : mismatches)
      list += (list.empty() ? "" : "; ") + name(c) + " reads back " + value_text(c.from) + ", not " + value_text(c.to);
    operation_failed("the board does not store what the file gives: " + list);
  }
  return kExitOk;
}

}  // namespace

Command add_config_command(CLI::App& app) {
  auto o = std::make_shared<ConfigOptions>();
  auto* cmd = app.add_subcommand("config", "dump a whole board's stored settings to a JSON file, or apply "
                                           "one and read it back");
  // Exactly one subcommand must be given. The callback at the end depends on this: when dump was
  // not parsed, it must have been apply.
  cmd->require_subcommand(1);
  auto* dump = cmd->add_subcommand("dump", "write every channel's stored settings (line rate, pattern, "
                                           "transmitter, receiver, stress) to FILE");
  auto* apply = cmd->add_subcommand("apply", "write FILE's settings that differ from the board's, then read "
                                             "every one back and compare");
  for (auto* c : {dump, apply}) {
    add_common_options(c, o->common, true);
    c->add_option("file", o->file, "the settings file (JSON, schemas/bertkit-config.schema.json)")
        ->required()
        ->type_name("FILE");
  }
  apply->add_flag("--all", o->all, "write every setting the file gives, also those the board already stores");
  apply->add_flag("--any-board", o->any_board, "apply a file taken from another board type");
  apply->add_option("--profiles", o->profiles,
                    "clock-profile directory for a line-rate change (as bertkit rate --profiles)")
      ->type_name("DIR");
  const std::string footer =
      "The settings are the status items every setting operation stores in the board's\n"
      "memory (the board re-applies them at power-up): per channel the line rate and\n"
      "clock source, pattern code, option words, polarity and user word, transmitter\n"
      "(on, level, emphasis, main tap, driver, peaking, error insertion), receiver (on,\n"
      "DFE, sampling point, skew, PAM4 eye levels) and stress (SJ frequency, SJ, RJ,\n"
      "AM-RJ and BUJ codes, BUJ band); for the board the internal loopback, FM and the\n"
      "clock output selection (dumped, not set: the board's clock-output operations differ\n"
      "by board type). A setting never stored is null; apply leaves it alone.\n\n"
      "apply refuses a file of another board type (--any-board) and any key it does not\n"
      "know (exit 2) before writing; a setting the board does not store as given after\n"
      "apply is named (exit 1). Each setting written costs the board about 80 ms.\n\n";
  cmd->footer(footer + kExitCodeHelp);
  dump->footer(footer + kExitCodeHelp);
  apply->footer(footer + kExitCodeHelp);
  // The callback runs after this function has returned, so it holds a share of the options object,
  // which the parser fills through the references bound above.
  return {cmd, [o, dump] { return dump->parsed() ? run_dump(*o) : run_apply(*o); }};
}

}  // namespace bkcli
