// The measurement commands' side of the record: `--store URL` (or BERTKIT_STORE) opens
// the store before anything is measured, keeps the session with its instrument and
// settings, and the runners hand it each result as they get it (recorded(...)). Without
// a store every call here does nothing.
#pragma once

#include <CLI/CLI.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/store.h"
#include "store/writer.h"

namespace bkcli {

class Session;
struct ChannelCount;
struct EyeScan;
struct BathtubRun;
using MaskNumbers = std::array<double, 13>;

struct StoreOptions {
  std::string url;  // "": BERTKIT_STORE, else none
  std::string station, dut;
  bool no_snapshot = false;
};
// --store, --station, --dut and --no-snapshot on a measurement command.
void add_store_options(CLI::App* command, StoreOptions& options);

class Recorder {
 public:
  // Opens the store (none given: an idle recorder); throws a Failure (exit code 8) when
  // it cannot be opened: made before the instrument is even connected.
  Recorder(const StoreOptions& options, const std::string& command);
  // Stores the session: the instrument's identity, the settings of `channels` as the
  // board keeps them (unless --no-snapshot), and `given` (what the command was asked to
  // do). Call it before measuring. From here the recorder is the process's current one
  // until it is destroyed.
  void begin(const Session& session, const std::vector<int>& channels,
             const std::vector<store::Setting>& given = {});
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  bool active() const { return store_ != nullptr; }
  int64_t session_id() const { return id_; }
  // Ends the session with the command's exit code and returns the code: 8 instead of 0
  // when a record could not be written during the run.
  int done(int exit_code);

  // The results, as the runners and commands get them.
  void ber_reading(double elapsed_s, const std::vector<ChannelCount>& reading, std::optional<uint32_t> gate);
  void eye(const EyeScan& e, const std::optional<MaskNumbers>& mask);
  void bathtub(const BathtubRun& b);
  void pam4(const store::Pam4Record& p);
  void module(const store::ModuleRecord& m);
  void jtol(const store::JtolRecord& j);
  void verdict(const store::Verdict& v);

  static Recorder* current();

 private:
  // Hands the write to the writer thread: the measurement does not wait for it.
  void write(const char* what, std::function<void(store::Store&)> w);
  void announce_failure();
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<store::Writer> writer_;  // after store_: it ends first
  bool announced_ = false;
  int64_t id_ = 0;
  std::string failure_, command_;
  StoreOptions options_;
  bool ended_ = false;
  struct Last {
    bool seen = false, locked = false;
    uint64_t errors = 0;
    double bits = 0;
  };
  std::vector<Last> last_;  // per channel, for the real-time run's intervals and lock events
};

// The runners' hooks: hand a result to the current recorder, if there is one.
void recorded(double elapsed_s, const std::vector<ChannelCount>& reading, std::optional<uint32_t> gate = {});
void recorded(const EyeScan& e, const std::optional<MaskNumbers>& mask);
void recorded(const BathtubRun& b);

}  // namespace bkcli
