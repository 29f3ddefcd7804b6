// The skeleton the single-channel measurement commands (eye, bathtub, pam4) share: their
// common options, and the run around the measurement itself: connect, check the channel,
// open the record, set up --pattern, measure, write --svg and --csv, print one JSON
// document or the text report, give the verdict and the exit code.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "commands/commands.h"
#include "render/output.h"
#include "session.h"
#include "store/recorder.h"

namespace bkcli {

struct ChannelOptions {
  CommonOptions common;
  int channel = 0;
  std::string svg, csv, pattern;  // empty: not asked for
  StoreOptions store;
};

// The subcommand with --host, --timeout, --trace, --json and its channel argument; the
// command then adds its own options, and add_channel_outputs last.
CLI::App* add_channel_command(CLI::App& app, const std::string& name, const std::string& description,
                              ChannelOptions& o, const std::string& channel_help);
// --svg and --csv (each where its help is not empty), --pattern (where `pattern`) and the
// record's options.
void add_channel_outputs(CLI::App* command, ChannelOptions& o, const std::string& svg_help,
                         const std::string& csv_help, bool pattern = true);

// A pass or fail against a limit the user gave.
struct ChannelVerdict {
  bool pass = false;
  std::string failure;  // what failed, after "bertkit: fail, " on stderr
  store::Verdict record;  // stored for a fail, and for a pass when record_pass
  bool record_pass = false;
};

// What a measurement hands to the skeleton.
struct ChannelReport {
  std::function<std::string()> svg;               // the picture, when --svg is given (none: no picture)
  std::function<bool(const std::string&)> csv;    // writes the points; false when it cannot
  Json json = Json::object();                     // the document's members after "instrument"
  bool json_files = true;                         // its "svg" and "csv" members
  std::function<void(const std::string& endpoint)> text;  // the text report, its first line too
  std::string files_label = "plot";  // the text's line naming --svg (empty: the report names it)
  std::vector<std::string> text_after;  // lines after the files' ("  verdict ...")
  std::optional<ChannelVerdict> verdict;
};

// Runs a command: `name` names its record and JSON document, `given` is stored with the
// record. `measure` measures through the session (calling channel_failed for a channel
// without a result) and returns the report; a Failure it throws ends the command with its
// code. The exit code: 7 for a failed verdict, else the session's verdict (0, or 5 for a
// channel without a result), 8 when the record could not be written.
int run_channel_command(const std::string& name, const ChannelOptions& o,
                        const std::vector<store::Setting>& given,
                        const std::function<ChannelReport(const Session&, Progress&)>& measure);

}  // namespace bkcli
