// bertkit history: the runs kept in the measurement record, one line each.
#include <cstdio>
#include <memory>

#include "commands/commands.h"
#include "errors.h"
#include "store/replay.h"

namespace bkcli {
namespace {

// Lists the stored runs that match the given filters, as a table or as one JSON document.
// Filtering is left to the store's history call; run() only formats the summaries it returns,
// which hold record counts instead of the records. A selection without runs is a normal result and
// exits with success in both forms.
struct HistoryOptions {
  std::string store, since, instrument, command;
  int limit = 0;
  bool json = false;
};

int run(const HistoryOptions& o) {
  auto store = open_store_for_reading(o.store);
  // Filters not given go along as empty strings and a limit of 0. The option accepts 1 or more, so
  // 0 can only mean that no limit was asked for.
  const auto runs = store->history({o.since, o.instrument, o.command, o.limit});
  if (o.json) {
    Json a = Json::array();
    for (const auto& r : runs) {
      // run_json expects a whole run, so the session is wrapped in one whose record lists are all
      // empty. This gives the session the same keys as in an export.
      Json j = run_json({r.session, {}, {}, {}, {}, {}, {}, {}, {}}, false);
      // These keys would describe the empty placeholder lists and make a run with eyes look as if
      // it had none. The real counts follow under records.
      for (const char* k : {"settings", "modules", "ber_samples", "lock_events", "eyes", "bathtubs", "pam4", "jtol", "verdicts"})
        j.erase(k);
      j["records"] = {{"ber_samples", r.ber_samples}, {"eyes", r.eyes},       {"bathtubs", r.bathtubs},
                      {"pam4", r.pam4},               {"modules", r.modules}, {"jtol", r.jtol},
                      {"verdicts", r.verdicts},       {"failed_verdicts", r.failed_verdicts}};
      a.push_back(j);
    }
    // Comes before the test for an empty list, so JSON readers get an empty runs array instead of
    // the text message.
    print_json({{"store", store->where()}, {"runs", a}});
    return kExitOk;
  }
  if (runs.empty()) {
    std::printf("no runs in %s\n", store->where().c_str());
    return kExitOk;
  }
  Table t({"run", "started (UTC)", "command", "status", "instrument", "station", "DUT", "records"});
  for (const auto& r : runs) {
    const auto& s = r.session;
    std::string status = s.status;
    // An exit code of 5 adds " (5)" to the status; a missing code or 0 adds nothing.
    if (s.exit_code && *s.exit_code != 0) status += " (" + std::to_string(*s.exit_code) + ")";
    t.add({std::to_string(s.id), s.started_at, s.command, status,
           s.instrument ? s.instrument->address : "—", s.station, s.dut.empty() ? "—" : s.dut,
           contents_text(r)});
  }
  t.print();
  return kExitOk;
}

}  // namespace

Command add_history_command(CLI::App& app) {
  // The parser fills these fields after this function returns, so the callback shares ownership of
  // them.
  auto o = std::make_shared<HistoryOptions>();
  auto* cmd = app.add_subcommand("history", "list the runs kept in the measurement record");
  add_store_read_option(cmd, o->store);
  cmd->add_option("--since", o->since, "runs started at or after this UTC time (2026-12-24, 2026-12-24T10:00)");
  cmd->add_option("--instrument", o->instrument,
                  "runs on this instrument: its address (with or without :6653) or serial number");
  cmd->add_option("--command", o->command, "runs of this command (ber, eye, bathtub, pam4, module, jtol, demo)");
  cmd->add_option("--limit", o->limit, "the newest N runs only")->check(CLI::Range(1, 1000000));
  cmd->add_flag("--json", o->json, "print one JSON document instead of text");
  cmd->footer(std::string("A run still 'running' that is not running any more was stopped without a\n"
                          "word (killed, a power cut): every record it wrote before is kept.\n\n") +
              kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
