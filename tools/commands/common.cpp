/*
 * Registers the options that subcommands share, binding them to the caller's CommonOptions, which
 * must therefore outlive parsing.
 */
#include "commands/commands.h"
#include "session.h"

namespace bkcli {

void add_common_options(CLI::App* command, CommonOptions& o, bool remote) {
  // A command that talks to no instrument gets --json alone.
  if (remote) {
    command->add_option("--host", o.host,
                        "instrument address: a dotted IPv4 address or a host name (default: "
                        "the BERTKIT_HOST environment variable)");
    command->add_option("--timeout", o.timeout_s,
                        "give up connecting, and any exchange with the instrument, after S "
                        "seconds")
        ->capture_default_str()
        ->check(finite_range(0.1, 600.0, "s"));
    // Writes the same field as --timeout, so the range check is repeated here to hold for either
    // spelling.
    command->add_option("--connect-timeout", o.timeout_s, "the same as --timeout")
        ->check(finite_range(0.1, 600.0, "s"));
    // No field holds the path: the callback hands it to set_trace_file during parsing.
    command->add_option("--trace", "append every frame sent and received, its meaning and "
                                   "timing, to FILE ('-': stderr; also BERTKIT_TRACE=FILE)")
        ->type_name("FILE")
        ->each([](const std::string& path) { set_trace_file(path); });
  }
  command->add_flag("--json", o.json, "print one JSON document instead of text");
}

}  // namespace bkcli
