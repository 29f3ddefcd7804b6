// The subcommands of bertkit. Each add_* function adds its subcommand with its options
// to the application and returns the subcommand together with what runs it.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string>

#include "options.h"

namespace bkcli {

struct Command {
  CLI::App* app;
  std::function<int()> run;  // returns the exit code; throws Failure
};

// Options most subcommands share.
struct CommonOptions {
  std::string host;
  bool json = false;
  double timeout_s = 10.0;
};
// Adds --json, and --host and --connect-timeout when the command talks to an instrument.
void add_common_options(CLI::App* command, CommonOptions& options, bool remote);

Command add_info_command(CLI::App& app);
Command add_reg_command(CLI::App& app);
Command add_ber_command(CLI::App& app);
Command add_module_command(CLI::App& app);
Command add_demo_command(CLI::App& app);
Command add_sim_command(CLI::App& app);
// Transmitter, stress, receiver and calibration (cmd_settings.cpp).
Command add_tx_command(CLI::App& app);
Command add_stress_command(CLI::App& app);
Command add_rx_command(CLI::App& app);
Command add_cal_command(CLI::App& app);
Command add_eye_command(CLI::App& app);
Command add_pam4_command(CLI::App& app);
Command add_bathtub_command(CLI::App& app);
Command add_jtol_command(CLI::App& app);  // tools/commands/cmd_jtol.cpp
Command add_rate_command(CLI::App& app);
Command add_config_command(CLI::App& app);  // a whole board's settings as a file
Command add_serve_command(CLI::App& app);  // tools/serve: the live panel
// The measurement record read back (tools/store).
Command add_history_command(CLI::App& app);
Command add_show_command(CLI::App& app);
Command add_plot_command(CLI::App& app);
Command add_export_command(CLI::App& app);
Command add_report_command(CLI::App& app);

}  // namespace bkcli
