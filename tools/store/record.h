// What the measurement record keeps, as plain values: written by the measurement
// commands, read back by history, show, plot, export and report. Doubles are kept
// exactly; not-a-number means "not measured".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace bkcli::store {

struct Instrument {
  std::string address;  // "127.0.0.5:6653"
  int board_type = 0;
  std::string board_name;
  int channels = 0;
  uint32_t board_serial = 0;
  uint64_t serial_number = 0;
  bool serial_valid = false;
  double firmware_revision = 0;
  std::string revisions = "{}";  // JSON object: revision name -> value
};

// One stored setting: of a channel, or of the board (channel -1). `source` says where it
// came from: "board" (read from the instrument's stored settings at the start),
// "command" (what the command was asked to do).
struct Setting {
  int channel = -1;
  std::string name;
  double value = 0;  // not-a-number when the setting is text
  std::string text;
  std::string source = "board";
};

// A session: one measurement command from its start to its end.
struct Session {
  int64_t id = 0;
  std::string command;    // ber, eye, bathtub, pam4, module, jtol, demo
  std::string arguments;  // the command's options, JSON array of strings
  std::string host;       // the computer that ran it
  std::string station, dut;
  std::string bertkit_version;
  double library_revision = 0;
  std::string started_at, stopped_at;  // ISO 8601 UTC with milliseconds; stopped_at "" while running
  std::string status = "running";      // running, completed, interrupted, failed
  std::optional<int> exit_code;
  std::optional<Instrument> instrument;
  std::vector<Setting> settings;
};

struct ModuleRecord {
  int port = 0;
  std::string type;  // qsfp, qsfpdd, sfp, xfp
  int identifier = 0;
  std::string vendor, part_number, serial_number;
  std::string decoded = "{}";  // the decoded memory, JSON as `bertkit module --json` prints it
};

// One channel's reading of the BER counters: cumulative since the start of the count,
// and what this interval added.
struct BerSample {
  int channel = 0;
  std::string taken_at;  // wall clock, ISO 8601 UTC
  double elapsed_s = 0;
  bool locked = false;
  uint64_t errors = 0;
  double bits = 0;
  uint64_t interval_errors = 0;
  double interval_bits = 0;
  double ber = 0;            // not-a-number when the channel was not locked
  std::optional<int64_t> gate;  // the gate of an instant (gated) count; none for a real-time run
};

struct LockEvent {
  int channel = 0;
  std::string taken_at;
  double elapsed_s = 0;
  std::string event;  // "lost" or "regained"
};

struct MaskVerdict {
  std::vector<double> mask;  // the 13 numbers P1..P13 (ps, mV)
  int64_t violations = 0;
  int64_t points_inside = 0;  // measured points inside the mask's polygon
  std::optional<bool> pass;
};

struct EyeRecord {
  int64_t id = 0;
  int channel = 0;
  bool parallel = false;
  int columns = 128, rows = 256;
  double threshold = 1e-3;
  bool opening_valid = false;
  double left_ps = 0, right_ps = 0, bottom_mv = 0, top_mv = 0;
  bool diamond_valid = false;
  double diamond_width_ps = 0, diamond_height_mv = 0;
  double sampling_offset = 0;  // codes; not-a-number when the scan placed none
  double floor = 0;            // the smallest non-zero error ratio the scan measured
  double centre_x_ps = 0, centre_y_mv = 0;  // the eye's centre: the picture's origin
  std::string opening_note;    // why there is no opening
  std::vector<double> x_ps, y_mv, error_ratio;  // rows x columns, the library's layout
  std::optional<MaskVerdict> mask;
};

struct Point {
  double x = 0, y = 0;
};

// A fit of a bathtub: the dual-Dirac model, or the Q-scale fit.
struct BathtubFit {
  std::string method;  // "dual-dirac" or "q-scale"
  double rj = 0, dj = 0;  // ps (mV for the vertical bathtub)
  double rho = 0;         // transition density of the Q-scale fit; not-a-number otherwise
  double tj_1e12 = 0, tj_at_target = 0;
  double opening_at_target = 0;  // not-a-number when there is none
  std::string confidence = "";   // JSON object of intervals, when the fit gives them
  std::string note;
  std::vector<Point> model_left, model_right;  // the model's two tails (x, BER)
};

struct BathtubRecord {
  int64_t id = 0;
  int channel = 0;
  std::string kind = "horizontal";  // horizontal, full-sweep, vertical
  std::optional<int64_t> gate;      // full sweep
  std::optional<int> column;        // vertical
  double target_ber = 1e-12;
  std::string unit = "ps";
  std::vector<Point> points;        // as acquired
  std::vector<BathtubFit> fits;
};

struct Pam4Record {
  int channel = 0;
  double snr_db = 0;
  std::vector<double> levels, counts;
  std::vector<double> peaks;
};

struct JtolPoint {
  double frequency_hz = 0;
  double amplitude_ui = 0;  // the largest amplitude that held the BER; not-a-number when none
  double mask_ui = 0;       // the mask's amplitude at this frequency; not-a-number without a mask
  std::optional<bool> pass;
};

struct JtolRecord {
  int channel = 0;
  double target_ber = 1e-12;
  double confidence = 0.95;
  std::string mask_name;
  std::optional<bool> pass;
  std::vector<JtolPoint> points;
};

// A pass/fail verdict against a limit: BER, mask, total jitter, jitter tolerance.
struct Verdict {
  int channel = -1;  // -1: the whole run
  std::string quantity;  // "ber", "mask", "tj", "jtol"
  double limit = 0;
  double measured = 0;  // not-a-number when not measured
  double bound = 0;     // the upper confidence bound, where there is one
  double confidence = 0;
  double bits = 0;
  int64_t errors = 0;
  std::string unit;
  bool pass = false;
  std::string note;
};

// Everything stored of one session.
struct Run {
  Session session;
  std::vector<ModuleRecord> modules;
  std::vector<BerSample> ber;
  std::vector<LockEvent> lock_events;
  std::vector<EyeRecord> eyes;
  std::vector<BathtubRecord> bathtubs;
  std::vector<Pam4Record> pam4;
  std::vector<JtolRecord> jtol;
  std::vector<Verdict> verdicts;
};

// A line of the history: a session with the count of its records.
struct RunSummary {
  Session session;
  int64_t ber_samples = 0, eyes = 0, bathtubs = 0, pam4 = 0, modules = 0, jtol = 0, verdicts = 0;
  int64_t failed_verdicts = 0;
};

struct HistoryFilter {
  std::string since;       // ISO 8601 prefix or time; "" for all
  std::string instrument;  // an address (with or without the port) or a serial number; "" for all
  std::string command;     // "" for all
  int limit = 0;           // 0: every run
};

}  // namespace bkcli::store
