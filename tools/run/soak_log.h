// A soak log read back: the header, readings, lock events and end record that
// `bertkit ber --interval` streams (JSON lines or CSV with '#' header lines), turned back
// into the readings the record keeps, so `bertkit plot LOG` draws and tabulates it as it
// draws a stored run.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "store/record.h"

namespace bkcli {

struct SoakLog {
  std::string path;
  std::string format;  // "json" or "csv"
  store::Run run;      // session (instrument, start), BER readings, lock events
  double interval_s = 0;
  std::optional<double> ber_limit, confidence;  // the claim the run judged, if any
  std::map<int, std::string> verdicts;          // the last reading's verdict by channel ("" none)
  bool ended = false;                           // the end record (JSON) was written
  bool interrupted = false, decided = false;
  std::string failure;
  bool truncated_last_line = false;  // the last line was cut off (a killed run) and is left out
};

// Reads the log at `path`. A file that is not a soak log (a text table, a gated count, a
// malformed line before the last) is a usage failure naming the line; a missing file too.
SoakLog read_soak_log(const std::string& path);

}  // namespace bkcli
