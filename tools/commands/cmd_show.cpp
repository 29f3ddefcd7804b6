// bertkit show: one run of the measurement record, whole.
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "commands/commands.h"
#include "errors.h"
#include "store/replay.h"

namespace bkcli {
namespace {

// CLI11 writes the parsed arguments into these fields, and run reads them afterwards.
struct ShowOptions {
  std::string store, run;
  bool json = false;
};

// Text wins over the number when a setting has both. A NaN value with no text prints as a dash.
std::string value_text(const store::Setting& s) {
  if (!s.text.empty()) return s.text;
  if (std::isnan(s.value)) return "—";
  return format_exact(s.value);
}

// Loads the run once, then prints it as JSON or as text sections in a fixed order. A section whose
// list is empty is left out, heading included.
int run(const ShowOptions& o) {
  auto store = open_store_for_reading(o.store);
  const store::Run r = store->load(run_number(*store, o.run));
  // Returns before any text is printed, so that stdout carries the JSON document alone.
  if (o.json) {
    print_json(run_json(r, false));
    return kExitOk;
  }
  const auto& s = r.session;
  std::printf("run %lld: %s on %s\n", static_cast<long long>(s.id), s.command.c_str(), instrument_text(s).c_str());
  // The exit code is tested for presence, not for zero: a stored 0 still prints as "(exit code
  // 0)", and a run without one shows its status alone.
  Fields f{{"started", s.started_at},
           {"stopped", s.stopped_at.empty() ? "—" : s.stopped_at},
           {"status", s.status + (s.exit_code ? " (exit code " + std::to_string(*s.exit_code) + ")" : "")},
           {"station", s.station},
           {"DUT", s.dut.empty() ? "—" : s.dut},
           {"host", s.host},
           {"bertkit", s.bertkit_version + " (library " + format_fixed(s.library_revision, 0) + ")"},
           {"arguments", s.arguments}};
  if (s.instrument)
    f.push_back({"board", std::to_string(s.instrument->board_type) + " (" + s.instrument->board_name +
                              "), serial " + format_hex(s.instrument->serial_number, 16) + ", firmware " +
                              format_fixed(s.instrument->firmware_revision, 1)});
  print_fields(f, 2);
  if (!s.settings.empty()) {
    std::printf("\nsettings\n");
    Table t({"channel", "setting", "value", "from"});
    for (const auto& x : s.settings)
      t.add({x.channel < 0 ? "board" : std::to_string(x.channel), x.name, value_text(x), x.source});
    t.print(2);
  }
  for (const auto& m : r.modules)
    std::printf("\nmodule in port %d: %s, %s %s, serial %s\n", m.port, m.type.c_str(), m.vendor.c_str(),
                m.part_number.c_str(), m.serial_number.c_str());
  for (const auto& fig : figures_of(r, false)) {
    std::printf("\n%s\n", fig.title.c_str());
    for (const auto& line : fig.caption) std::printf("  %s\n", line.c_str());
  }
  if (!r.ber.empty()) {
    // Counts, per channel, the readings that carry a gate. Two gated readings on channel 0 and one
    // ungated on channel 1 give {0: 2, 1: 0}, which sets any.
    std::map<int, int> instant;
    for (const auto& b : r.ber) instant[b.channel] += b.gate ? 1 : 0;
    bool any = false;
    for (const auto& [ch, n] : instant) any = any || n > 0;
    // Without this test a run whose readings all lack a gate would print the heading over a table
    // with no rows.
    if (any) {
      std::printf("\ninstant BER\n");
      Table t({"channel", "gate", "locked", "errors", "bits", "BER"});
      // The same presence test as in the count guards the dereference of b.gate; ungated readings
      // are skipped.
      for (const auto& b : r.ber)
        if (b.gate)
          t.add({std::to_string(b.channel), std::to_string(*b.gate), b.locked ? "yes" : "no",
                 format_count(b.errors), format_bits(b.bits), format_ber(b.ber)});
      t.print(2);
    }
  }
  if (!r.lock_events.empty()) {
    std::printf("\nlock events\n");
    Table t({"channel", "at (UTC)", "elapsed (s)", "event"});
    for (const auto& e : r.lock_events)
      t.add({std::to_string(e.channel), e.taken_at, format_fixed(e.elapsed_s, 3), e.event});
    t.print(2);
  }
  if (!r.verdicts.empty()) {
    std::printf("\nverdicts\n");
    Table t({"channel", "quantity", "limit", "measured", "bound", "verdict"});
    // A negative channel marks a verdict tied to no single channel, and NaN marks a measured value
    // or bound that is absent; each prints as a dash.
    for (const auto& v : r.verdicts)
      t.add({v.channel < 0 ? "—" : std::to_string(v.channel), v.quantity, format_exact(v.limit) + " " + v.unit,
             std::isnan(v.measured) ? "—" : format_exact(v.measured), std::isnan(v.bound) ? "—" : format_exact(v.bound),
             v.pass ? "pass" : "fail"});
    t.print(2);
  }
  // A recorded "fail" verdict does not change the exit code: showing the run succeeded.
  return kExitOk;
}

}  // namespace

Command add_show_command(CLI::App& app) {
  // CLI11 keeps references to these fields and fills them after this function has returned, so the
  // returned lambda holds a shared_ptr copy that keeps them alive.
  auto o = std::make_shared<ShowOptions>();
  auto* cmd = app.add_subcommand("show", "print one run of the measurement record");
  cmd->add_option("run", o->run, "the run's number (bertkit history lists them), or last")->required();
  add_store_read_option(cmd, o->store);
  cmd->add_flag("--json", o->json, "print one JSON document instead of text (without the arrays: export has them)");
  cmd->footer(kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
