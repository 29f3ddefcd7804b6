// bertkit module: read the plugged module's management memory and decode it.
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>
#include <string>

#include "bertkit/bertkit.h"
#include "commands/commands.h"
#include "errors.h"
#include "store/recorder.h"
#include "modules/module_decode.h"
#include "session.h"

namespace bkcli {
namespace {

// Reads a plugged module's management memory page by page, decodes it and writes it as text, JSON
// or raw bytes. The module type is settled first, by detection or by checking --type against what
// answers, and ModuleBus then hides the library calls that differ from cage to cage. The first
// page read decides which further pages are fetched, and on paged modules it also holds the page
// selection to put back. It must therefore be read before the others, and the selection restored
// after the last one.
constexpr int kPageSelect = 127;  // SFF-8636, CMIS and XFP page select byte
constexpr int kBankSelect = 126;  // CMIS bank select byte
constexpr uint16_t kSfpIdentity = 0xA0;

struct ModuleOptions {
  CommonOptions common;
  std::string port = "0";
  std::string type;  // empty: detect
  bool force = false;
  bool raw = false;
  std::string format = "hex";  // with --raw: hex (a dump after the decode) or bin (bytes only)
  StoreOptions store;
};

// 0x00 and 0xFF are what a bus with all bits low or all bits high returns, so neither value is
// taken as a module's identifier.
bool answers(int id) { return id != 0x00 && id != 0xFF; }

// Reads module memory of one kind of cage byte by byte through the library.
class ModuleBus {
 public:
  ModuleBus(const Session& s, ModuleType type, int port) : ix_(s.index()), type_(type), port_(port) {}

  // Byte `address` of the lower memory (or A0h of an SFP).
  int identifier() {
    uint8_t b = 0;
    // A one-byte request at address 0 goes through read_bytes, so each cage type uses its own
    // access path; the device address matters only to the SFP branch. The -1 of a failed read lies
    // outside the byte range 0 to 255.
    if (!read_bytes({"", 0, 1, 0, 0, kSfpIdentity}, &b)) return -1;
    return b;
  }

  // Fills out with r.length bytes starting at r.first; the caller must provide room for that many.
  // QSFP-DD fetches them in one block call that takes page and bank directly, while the other
  // types go register by register through each(). On false, the bytes before the failure may
  // already have been written.
  bool read_bytes(const PageRequest& r, uint8_t* out) {
    const int ix = ix_;
    switch (type_) {
      case ModuleType::QsfpDd:
        return APIQDD_ReadI2CBlock(ix, port_, static_cast<uint16_t>(r.first),
                                   static_cast<unsigned char>(r.page),
                                   static_cast<unsigned char>(r.bank), r.length, out) == 1;
      case ModuleType::Qsfp:
        // Only addresses from 128 up depend on the selected page, so a request for the lower half
        // writes no selection. For page 3 at address 128, the value 3 goes to byte 127 first. A
        // request must not start below 128 and run past it, since its upper part would then come
        // from whichever page happens to be selected.
        if (r.first >= 128 && APIQSFP_SetRegister(ix, port_, kPageSelect, static_cast<uint16_t>(r.page)) != 1)
          return false;
        return each(r, out, [&](int a, uint16_t* v) {
          return APIQSFP_GetRegister(ix, port_, static_cast<uint16_t>(a), v) == 1;
        });
      case ModuleType::Sfp:
        // An SFP request is told apart by its device address, A0h or A2h, so this branch selects
        // no page.
        return each(r, out, [&](int a, uint16_t* v) {
          return APISFP_Get_Register(ix, port_, static_cast<uint16_t>(a),
                                     static_cast<uint16_t>(r.device), v) == 1;
        });
      case ModuleType::Xfp:
        // The XFP calls take no port argument, which is why run accepts this type only with port
        // 0.
        if (r.first >= 128 && APIXFP_SetRegister(ix, kPageSelect, static_cast<uint16_t>(r.page)) != 1)
          return false;
        return each(r, out, [&](int a, uint16_t* v) {
          return APIXFP_GetRegister(ix, static_cast<uint16_t>(a), v) == 1;
        });
    }
    return false;
  }

  // Puts the page (and bank) selection back as the module had it.
  void restore(const MemoryPage& lower) {
    // lower must be the page that was read first, before upper pages were selected, and must reach
    // byte 127; otherwise the value written back is not the one the module started with.
    const auto page = lower.at(kPageSelect);
    switch (type_) {
      case ModuleType::QsfpDd:
        APIQDD_PageSelect(ix_, port_, page);
        // The bank is put back only for pages 10h to 1Fh, which CMIS defines as banked. With page
        // 11h selected the saved byte 126 is written too; with page 00h it is skipped.
        if (page >= 0x10 && page <= 0x1F) APIQDD_BankSelect(ix_, port_, lower.at(kBankSelect));
        break;
      case ModuleType::Qsfp: APIQSFP_SetRegister(ix_, port_, kPageSelect, page); break;
      case ModuleType::Xfp: APIXFP_SetRegister(ix_, kPageSelect, page); break;
      case ModuleType::Sfp: break;
    }
  }

  bool present() {
    switch (type_) {
      case ModuleType::Qsfp:
      case ModuleType::QsfpDd: {
        unsigned char p = 0;
        // Both the call's return value and the flag have to be 1; p starts at 0, so a call that
        // leaves it untouched reads as an empty cage.
        return APIQSFP_MODPRS(ix_, port_, &p) == 1 && p == 1;
      }
      case ModuleType::Sfp: return APISFP_Module_Present(ix_, port_);
      case ModuleType::Xfp: {
        const int v = APIXFP_ModulePresent(ix_);  // low bit 1 when empty; -1 when the read failed
        return v >= 0 && (v & 1) == 0;
      }
    }
    return false;
  }

 private:
  // Calls read once per address and stops at the first failure. The library hands back 16-bit
  // values, of which the low 8 bits are the memory byte: 0x0111 would be stored as 0x11.
  template <class Read>
  static bool each(const PageRequest& r, uint8_t* out, Read read) {
    for (int i = 0; i < r.length; ++i) {
      uint16_t v = 0;
      if (!read(r.first + i, &v)) return false;
      out[i] = static_cast<uint8_t>(v & 0xFF);
    }
    return true;
  }

  unsigned char ix_;
  ModuleType type_;
  int port_;
};

// Accepts exactly the spellings that module_type_name returns, so the option and the messages use
// the same words. No return follows usage_error, so that function must not come back to its
// caller.
ModuleType parse_type(const std::string& t) {
  for (ModuleType m : {ModuleType::Qsfp, ModuleType::QsfpDd, ModuleType::Sfp, ModuleType::Xfp})
    if (t == module_type_name(m)) return m;
  usage_error("--type wants qsfp, qsfpdd, sfp or xfp, not '" + t + "'");
}

// What answers in the port: the QSFP bridge first (an SFP cage answers there too), then
// the SFP identity device, then the XFP cage (port 0 only).
std::optional<ModuleType> detect(const Session& s, int port) {
  // QsfpDd is not probed separately. The result is the type that the identifier names, not the bus
  // it was read through, so a probe over the QSFP registers can report a different type.
  std::vector<ModuleType> order{ModuleType::Qsfp, ModuleType::Sfp};
  if (port == 0) order.push_back(ModuleType::Xfp);
  for (ModuleType t : order) {
    const int id = ModuleBus(s, t, port).identifier();
    if (answers(id)) {
      // An identifier that maps to no known type does not end the search; the next cage in the
      // order is still tried.
      if (auto found = type_from_identifier(id)) return found;
    }
  }
  return std::nullopt;
}

int run(const ModuleOptions& o) {
  const int port = static_cast<int>(parse_integer(o.port, "--port", 0, 15));
  // These checks and the XFP port rule below need no board, so contradictory options are refused
  // before anything connects.
  if (o.format != "hex" && o.format != "bin")
    usage_error("--format wants hex or bin, not '" + o.format + "'");
  const bool binary = o.format == "bin";
  if (binary && !o.raw) usage_error("--format bin writes the raw pages: give it with --raw");
  if (binary && o.common.json) usage_error("--format bin writes bytes, not JSON: leave out --json");
  if (binary && ::isatty(STDOUT_FILENO) == 1)
    usage_error("--format bin writes binary bytes: redirect them to a file (> module.bin)");
  std::optional<ModuleType> type;
  if (!o.type.empty()) type = parse_type(o.type);
  if (type == ModuleType::Xfp && port != 0)
    usage_error("the XFP cage has no port number; leave --port at 0");
  Progress progress;
  Recorder record(o.store, "module");
  Session session(o.common.host, o.common.timeout_s, progress);
  // The SFP ports the library can address on this board.
  const unsigned sfp_ports = session.board().sfp_ports;
  // sfp_ports is a bit mask in which bit n stands for port n. With a mask of 1, port 0 passes,
  // while port 2 gives (1 >> 2) & 1 = 0 and is refused. The parsed range of 0 to 15 keeps the
  // shift within the width of the type.
  if (type == ModuleType::Sfp && ((sfp_ports >> port) & 1u) == 0)
    usage_error("board type " + std::to_string(session.board_type()) +
                (sfp_ports == 1u ? " has one SFP cage, port 0" : " has no SFP cage at port " + std::to_string(port)));
  const std::string where = "port " + std::to_string(port);
  record.begin(session, {});

  progress.show("looking for the module in " + where + " ...");
  if (!type) {
    type = detect(session, port);
    if (!type) throw Failure(kExitNoModule, "no module answers in " + where);
  } else {
    ModuleBus bus(session, *type, port);
    const bool present = bus.present();
    // An empty cage is not asked for its identifier.
    const int id = present ? bus.identifier() : -1;
    if (!present || !answers(id)) {
      // Nothing where --type looks: a module of another type may answer in this port
      // (a QSFP-DD asked for as an SFP), and saying "no module" would be wrong.
      if (auto found = detect(session, port); found && *found != *type) {
        // detect returns only the type, so the identifier is read once more to show its value in
        // the message.
        const int found_id = ModuleBus(session, *found, port).identifier();
        char code[8];
        std::snprintf(code, sizeof code, "0x%02x", found_id);
        usage_error("the module in " + where + " is " + module_type_name(*found) + " (identifier " + code +
                    "), which --type " + module_type_name(*type) + " does not reach; leave out --type or give --type " +
                    module_type_name(*found));
      }
      if (!present) throw Failure(kExitNoModule, "no module is plugged in " + where);
      throw Failure(kExitNoModule, "the module in " + where + " does not answer on its two-wire bus");
    }
    // A module decoded by another standard's offsets shows wrong values: only on request.
    const auto by_id = type_from_identifier(id);
    // Only an identifier that names another known type is refused. One that maps to no type passes
    // here and is decoded as --type asks, and --force lets a contradicting one through as well.
    if (by_id && *by_id != *type && !o.force) {
      char code[8];
      std::snprintf(code, sizeof code, "0x%02x", id);
      usage_error("the module in " + where + " is " + module_type_name(*by_id) + " (identifier " +
                  code + "), not " + module_type_name(*type) + "; --force decodes it as " +
                  module_type_name(*type) + " anyway");
    }
  }

  ModuleBus bus(session, *type, port);
  std::vector<PageRequest> requests = pages_of(*type);
  std::vector<MemoryPage> pages;
  for (std::size_t i = 0; i < requests.size(); ++i) {
    const PageRequest& r = requests[i];
    progress.show("reading " + r.name + " of the module in " + where + " ...");
    // The buffer gets its full length before the read, because read_bytes writes through a bare
    // pointer and cannot grow it.
    MemoryPage page{r.name, r.first, std::vector<uint8_t>(static_cast<std::size_t>(r.length))};
    require(bus.read_bytes(r, page.bytes.data()), "reading " + r.name + " of the module in " + where);
    pages.push_back(std::move(page));
    // The first page shows which pages this module has, so the list is replaced in the middle of
    // the loop. That is why the loop counts with an index and asks for size() on each turn. The
    // new list has to begin with the page just read, since the loop goes on at index 1, and r must
    // not be used after this assignment because it refers into the old list.
    if (i == 0) requests = pages_present(*type, pages.front());
  }
  // This needs the first page's bytes, so it has to run before pages is moved into decode_module.
  bus.restore(pages.front());
  progress.clear();

  ModuleReport report = decode_module(*type, std::move(pages));
  if (auto by_id = type_from_identifier(report.identifier); by_id && *by_id != *type)
    report.notes.push_back(std::string("the identifier says ") + module_type_name(*by_id) +
                           ", decoded as " + module_type_name(*type) + " as asked");
  // The record gets the module's JSON with the second argument true whatever --raw says; the
  // printed JSON follows the option.
  record.module({port, module_type_name(*type), report.identifier, report.vendor_name,
                 report.part_number, report.serial_number, module_json(report, true).dump()});
  if (binary) {
    // The pages as read, one after the other in the order the decoder lists them.
    for (const auto& p : report.pages)
      if (std::fwrite(p.bytes.data(), 1, p.bytes.size(), stdout) != p.bytes.size())
        operation_failed("writing the raw pages to the standard output");
    // fwrite may only have filled the stream's buffer. Flushing here brings a late write error,
    // such as a full disk, to light while it can still change the exit code.
    if (std::fflush(stdout) != 0) operation_failed("writing the raw pages to the standard output");
  } else if (o.common.json) {
    Json j = new_document("module");
    j["instrument"] = session.endpoint();
    j["port"] = port;
    const Json decoded = module_json(report, o.raw);
    for (const auto& [k, v] : decoded.items()) j[k] = v;
    print_json(j);
  } else {
    print_module(report, o.raw);
  }
  return record.done(kExitOk);
}

}  // namespace

Command add_module_command(CLI::App& app) {
  auto o = std::make_shared<ModuleOptions>();
  auto* cmd = app.add_subcommand(
      "module", "read the plugged QSFP, QSFP-DD, SFP or XFP module and decode it like ethtool -m");
  add_common_options(cmd, o->common, true);
  cmd->add_option("--port", o->port, "cage port (register target) 0..15")->capture_default_str();
  cmd->add_option("--type", o->type,
                  "qsfp, qsfpdd, sfp or xfp (default: detect); refused when the module's "
                  "identifier byte names another type");
  cmd->add_flag("--force", o->force, "decode as --type even when the identifier names another type");
  cmd->add_flag("--raw", o->raw, "add the pages read: a hex dump after the decode (in JSON: pages[])");
  cmd->add_option("--format", o->format,
                  "with --raw: hex (default) or bin, the pages' bytes alone, one after the other "
                  "in the order they are read (QSFP: lower page, 00h, 03h; QSFP-DD: lower memory, "
                  "00h, 01h, 02h, 11h; SFP: A0h 0-255, A2h 0-127; XFP: lower memory, 01h; a "
                  "flat-memory module: lower memory and 00h)");
  add_store_options(cmd, o->store);
  cmd->footer(std::string(
      "Units: temperature degrees C, supply V, laser bias mA, optical power mW (and dBm),\n"
      "wavelength nm, lengths m or km, bit rate Mb/s. In JSON every module type has the same\n"
      "keys; a field a type does not have is null.\n\n"
      "Where the time goes: after connecting, each page of module memory is read byte by\n"
      "byte over the module's two-wire bus (QSFP, SFP, XFP: two exchanges a byte, so 128\n"
      "bytes take 256 exchanges; QSFP-DD: one block read per page).\n\n") + kExitCodeHelp);
  return {cmd, [o] { return run(*o); }};
}

}  // namespace bkcli
