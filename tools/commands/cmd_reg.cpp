// bertkit reg read|write: one raw 16-bit register access.
#include <memory>
#include <string>

#include "bertkit/bertkit.h"
#include "commands/commands.h"
#include "errors.h"
#include "render/output.h"
#include "session.h"

namespace bkcli {
namespace {

// Reads or writes one board register through a single library call whose second argument gives the
// direction. The read and write subcommands bind the same RegOptions object, which works because
// one run accepts exactly one of them. access() checks every number before it opens the session,
// then prints the register as text or JSON.
struct RegOptions {
  CommonOptions common;
  std::string target, address, value;
};

CLI::App* add_access(CLI::App* reg, const char* name, const char* what, RegOptions& o) {
  auto* cmd = reg->add_subcommand(name, what);
  add_common_options(cmd, o.common, true);
  cmd->add_option("--target", o.target, "board target 0..15 (0x.. for hexadecimal)")->required();
  cmd->add_option("--address", o.address, "register 0..2047 (0x.. for hexadecimal)")->required();
  return cmd;
}

int access(const RegOptions& o, bool write) {
  const auto target = static_cast<uint16_t>(parse_integer(o.target, "--target", 0, 15));
  const auto address = static_cast<uint16_t>(parse_integer(o.address, "--address", 0, 2047));
  // The call takes the value by pointer in both directions: a write passes the parsed number in, a
  // read starts from 0 and gets the register's content back in the same variable.
  uint16_t value = write ? static_cast<uint16_t>(parse_integer(o.value, "--value", 0, 0xFFFF)) : 0;
  Progress progress;
  Session session(o.common.host, o.common.timeout_s, progress);
  const std::string where = "register " + std::to_string(address) + " of target " + std::to_string(target);
  require(APIAccessBoardRegister(session.index(), write ? 1 : 0, target, address, &value) == 1,
          (write ? "writing " : "reading ") + where);
  if (o.common.json) {
    Json j = new_document("reg");
    j["instrument"] = session.endpoint();
    j["access"] = write ? "write" : "read";
    j["target"] = target;
    j["address"] = address;
    j["value"] = value;
    j["hex"] = format_hex(value, 4);
    print_json(j);
  } else {
    std::printf("%s %s %s (%u)\n", where.c_str(), write ? "<-" : "=", format_hex(value, 4).c_str(),
                value);
  }
  return 0;
}

}  // namespace

Command add_reg_command(CLI::App& app) {
  auto o = std::make_shared<RegOptions>();
  auto* reg = app.add_subcommand("reg", "raw access to a 16-bit board register");
  reg->require_subcommand(1);
  add_access(reg, "read", "read a register", *o);
  auto* write = add_access(reg, "write", "write a register", *o);
  write->add_option("--value", o->value, "16-bit value (0x.. for hexadecimal)")->required();
  // Both subcommands end in this one callback; write->parsed() is asked when it runs, after
  // parsing, and picks the direction.
  return {reg, [o, write] { return access(*o, write->parsed()); }};
}

}  // namespace bkcli
