/*
 * Carries a single-channel measurement from its command-line options to its exit code, with the
 * measurement itself passed in as a callback. Two functions build the subcommand and bind its
 * options to a ChannelOptions, which must therefore outlive the parse. The third connects, calls
 * the callback, and turns the report it returns into files, output and a verdict. The order
 * matters: files are written before the output that names them, and the verdict comes last.
 */
#include "commands/channel_command.h"

#include <cstdio>

#include "errors.h"
#include "options.h"
#include "render/svg.h"
#include "run/ber_run.h"

namespace bkcli {

CLI::App* add_channel_command(CLI::App& app, const std::string& name, const std::string& description,
                              ChannelOptions& o, const std::string& channel_help) {
  auto* cmd = app.add_subcommand(name, description);
  add_common_options(cmd, o.common, true);
  cmd->add_option("channel", o.channel, channel_help)->required();
  return cmd;
}

void add_channel_outputs(CLI::App* command, ChannelOptions& o, const std::string& svg_help,
                         const std::string& csv_help, bool pattern) {
  // An empty help text leaves the option out, so o.svg or o.csv stays empty and nothing is written
  // for it.
  if (!svg_help.empty()) command->add_option("--svg", o.svg, svg_help);
  if (!csv_help.empty()) command->add_option("--csv", o.csv, csv_help);
  if (pattern)
    command->add_option("--pattern", o.pattern,
                        "set this pattern code on the channel and switch its transmitter and receiver on first");
  add_store_options(command, o.store);
}

int run_channel_command(const std::string& name, const ChannelOptions& o,
                        const std::vector<store::Setting>& given,
                        const std::function<ChannelReport(const Session&, Progress&)>& measure) {
  // Parsed before the session is opened, so a bad code ends the command before it connects; -1
  // lies outside 0 to 0xFFFF and means no pattern was given.
  const int pattern =
      o.pattern.empty() ? -1 : static_cast<int>(parse_integer(o.pattern, "--pattern", 0, 0xFFFF));
  Progress progress;
  Recorder record(o.store, name);
  Session session(o.common.host, o.common.timeout_s, progress);
  session.check_channel(o.channel);
  record.begin(session, {o.channel}, given);
  if (pattern >= 0) set_up_channels(session, {o.channel}, pattern, progress);
  const ChannelReport r = measure(session, progress);

  if (!o.svg.empty() && r.svg && !svg::write_file(o.svg, r.svg())) operation_failed("cannot write " + o.svg);
  if (!o.csv.empty() && r.csv && !r.csv(o.csv)) operation_failed("cannot write " + o.csv);
  if (o.common.json) {
    Json j = new_document(name);
    j["instrument"] = session.endpoint();
    // A member of the report with the same key replaces the one set above.
    for (const auto& [k, v] : r.json.items()) j[k] = v;
    if (r.json_files) add_written_files(j, o.svg, o.csv);
    print_json(j);
  } else {
    if (r.text) r.text(session.endpoint());
    if (!r.files_label.empty()) print_written_files(r.files_label.c_str(), o.svg, o.csv);
    for (const auto& line : r.text_after) std::printf("%s\n", line.c_str());
  }
  if (r.verdict && !r.verdict->pass) {
    if (Recorder* current = Recorder::current()) current->verdict(r.verdict->record);
    // Flushed so that the report on stdout comes out ahead of the failure line on stderr.
    std::fflush(stdout);
    std::fprintf(stderr, "bertkit: fail, %s\n", r.verdict->failure.c_str());
    session.verdict();  // also names a channel without a result
    return record.done(kExitFail);
  }
  if (r.verdict && r.verdict->record_pass)
    if (Recorder* current = Recorder::current()) current->verdict(r.verdict->record);
  return record.done(session.verdict());
}

}  // namespace bkcli
