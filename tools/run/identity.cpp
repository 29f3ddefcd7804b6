/*
 * Collects what identifies a connected board and shows it as JSON or as text fields. read_identity
 * fills one Identity through the session and the library; identity_json and print_identity only
 * format it, so both can show the same reading. The serial number and the revision values are
 * required, while a clock source that cannot be read is kept as -1 and shown as null or unread.
 */
#include "run/identity.h"

#include <algorithm>
#include <cmath>

#include "bertkit/bertkit.h"
#include "errors.h"

namespace bkcli {
namespace {

// A shared rate is printed once: 10.3125 on all channels gives "10.3125 Gbit/s on every channel";
// otherwise the rates follow in channel order. The empty test has to come first, because all_of is
// true for an empty list and rates[0] would then be read.
std::string line_rate_text(const std::vector<double>& rates) {
  if (rates.empty()) return "-";
  if (std::all_of(rates.begin(), rates.end(), [&](double r) { return r == rates[0]; }))
    return format_fixed(rates[0], 4) + " Gbit/s on every channel";
  std::string out;
  for (std::size_t i = 0; i < rates.size(); ++i) {
    if (i > 0) out += ", ";
    out += format_fixed(rates[i], 4);
  }
  return out + " Gbit/s";
}

// A negative value means unread: {0, 0, -1} gives "0, 0, unread", and a list holding only -1 gives
// "unread on every channel".
std::string clock_source_text(const std::vector<int>& sources) {
  auto one = [](int v) { return v < 0 ? std::string("unread") : std::to_string(v); };
  if (sources.empty()) return "-";
  if (std::all_of(sources.begin(), sources.end(), [&](int v) { return v == sources[0]; }))
    return one(sources[0]) + " on every channel";
  std::string out;
  for (std::size_t i = 0; i < sources.size(); ++i) out += (i > 0 ? ", " : "") + one(sources[i]);
  return out;
}

}  // namespace

Identity read_identity(const Session& session, Progress& progress) {
  const unsigned char ix = session.index();
  Identity id;
  id.endpoint = session.endpoint();
  id.board_type = session.board_type();
  id.channels = session.channels();
  id.board_name = board_name(session.board(), id.channels);
  progress.show("reading the board's identity ...");
  id.board_serial = static_cast<uint32_t>(APIReadBoardSN(ix));
  // valid is separate from the return value: the call can succeed on a board without an extended
  // serial, and serial_valid then makes the printed text say so.
  int valid = 0;
  require(APIReadSerialNumber(ix, &id.serial, &valid) == 1, "reading the serial number");
  id.serial_valid = valid == 1;
  id.firmware_revision = APIReadFirmwareRevision(ix);
  id.temperature = APITempRead(ix, 0);
  // The revision values the library read at connect: no second run of the check.
  id.revisions = read_revisions(ix);
  require(id.revisions.ok, "reading the revision values");
  id.library_revision = APIGetAPIRev();
  // The rates the library read from the board at connect: no second read of board memory
  // (each stored setting is a board-memory read of 80 ms on a real board).
  id.line_rates = session_line_rates(session);
  // The clock source each line-rate configuration stored beside the rate (status item 0).
  progress.show("reading the clock sources ...");
  for (int ch = 0; ch < session.addressable_channels(); ++ch) {
    double source = -1.0;
    // Every pass adds exactly one entry, so the index stays the channel number. isfinite comes
    // before the cast, as converting NaN or infinity to int is undefined.
    id.clock_sources.push_back(APIMonitor(ix, ch, 0, &source) == 1 && std::isfinite(source) ? static_cast<int>(source) : -1);
  }
  progress.clear();
  return id;
}

Json identity_json(const Identity& id) {
  Json revisions = Json::object();
  for (const auto& v : id.revisions.values) revisions[v.key] = v.value;
  Json j;
  j["instrument"] = id.endpoint;
  j["board_type"] = id.board_type;
  j["board_name"] = id.board_name;
  j["channels"] = id.channels;
  j["board_serial"] = id.board_serial;
  j["serial_number"] = id.serial;
  j["serial_number_valid"] = id.serial_valid;
  j["firmware_revision"] = id.firmware_revision;
  j["temperature_raw"] = id.temperature;
  j["revision_check"] = id.revisions.check.empty() ? Json(nullptr) : Json(id.revisions.check);
  j["revisions"] = revisions;
  j["library_revision"] = id.library_revision;
  Json rates = Json::array();
  for (double r : id.line_rates) rates.push_back(json_number(r));
  j["line_rates_gbps"] = rates;
  Json sources = Json::array();
  // Unread sources stay in the array as null, so positions still match channels.
  for (int v : id.clock_sources) sources.push_back(v < 0 ? Json(nullptr) : Json(v));
  j["clock_sources"] = sources;
  return j;
}

void print_identity(const Identity& id, int indent) {
  // The channel count can exceed kMaxChannels; the typed range 0 to 15 has to follow that
  // constant.
  Fields f = {
      {"instrument", id.endpoint},
      {"board type", std::to_string(id.board_type) + " (" + id.board_name + ")"},
      {"channels", std::to_string(id.channels) +
                       (id.channels > Session::kMaxChannels ? " (0 to 15 reachable)" : "")},
      {"board serial", std::to_string(id.board_serial) + " (" + format_hex(id.board_serial, 8) + ")"},
      {"serial number", format_hex(id.serial, 16) +
                            (id.serial_valid ? "" : " (no extended serial; the board serial)")},
      {"firmware", format_fixed(id.firmware_revision, 1)},
      {"temperature", format_fixed(id.temperature, 0) + " (raw sensor reading)"},
  };
  // An empty check means the board type has no revision values, in line with the null in
  // identity_json.
  if (id.revisions.check.empty()) {
    f.push_back({"revisions", "none for this board type"});
  } else {
    std::string values;
    for (const auto& v : id.revisions.values)
      values += (values.empty() ? "" : ", ") + v.label + " " + std::to_string(v.value);
    f.push_back({"revisions", values + " (" + id.revisions.check + ")"});
  }
  f.push_back({"line rate", line_rate_text(id.line_rates)});
  f.push_back({"clock source", clock_source_text(id.clock_sources)});
  f.push_back({"library", format_fixed(id.library_revision, 0)});
  print_fields(f, indent);
}

}  // namespace bkcli
