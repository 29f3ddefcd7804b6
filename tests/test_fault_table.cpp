// Every fault the simulator can inject, against a representative operation of each frame
// family, in each reply dialect: the result is the right value or a failure, never a
// wrong value reported as success; no call waits longer than one time-out and 10 %; and
// the same device works again afterwards (reconnected where the connection was lost).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "support/device_fixture.h"

using bertsim::Dialect;
using bertsim::Fault;
using bertsim::FrameKind;
using bertsim::Request;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kTimeoutMs = 400;

struct Outcome {
  bool ok;
  bool right;  // the value the operation delivered is the instrument's
};

struct Family {
  const char* name;
  FrameKind kind;  // the frame the fault hits
  std::function<Outcome(bertkit::DODodi_VAZ&)> run;
};

struct FaultCase {
  const char* name;  // also the test's name
  Fault fault;
  bool beyond_reply = false;    // Garbage: `bytes` more than the family's reply
  bool connection_lost = false;
  bool kill_server = false;
  bool every_frame = false;     // the fault hits every frame, not only the family's
  int calls = 1;                // calls of the family while the fault is armed
  // Calls after the fault before the device must work: a fault that ends in a failure
  // of the next call too (a duplicate reply taken for it, lengths learned again).
  int settle_calls = 0;
  bool wait_for_fault = false;  // wait until the fault has played out before going on
  // Each call after the first waits until the instrument has flooded for a while, so that
  // it meets a stream already running.
  bool wait_for_flood = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct DialectCase {
  const char* name;
  const char* text;
};

void PrintTo(const DialectCase& c, std::ostream* os) { *os << c.text; }

class FaultTable : public bktest::DeviceTest,
                   public ::testing::WithParamInterface<std::tuple<DialectCase, FaultCase>> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    ASSERT_TRUE(Dialect::parse(std::get<0>(GetParam()).text, &dialect_, nullptr));
    server().set_dialect(dialect_);
    fw().set_memory(0x2400, 0x34);
    fw().set_memory(0x2401, 0x12);
    fw().set_reg(0, 100, 0x7777);  // a previous reply that is no operation's answer
  }
  void reconnect() {
    dev->Hw.set_timeout_ms(kTimeoutMs);
    ASSERT_EQ(dev->Connect(address_), 1);
  }
  // Runs one call of the family, timed.
  Outcome call(const Family& f) {
    dev->Hw.begin_call();
    const auto t = Clock::now();
    const Outcome o = f.run(*dev);
    longest_ = std::max(longest_, std::chrono::duration<double, std::milli>(Clock::now() - t).count());
    return o;
  }
  std::size_t reply_length(FrameKind kind) const {
    Request r;
    r.kind = kind;
    r.bytes[3] = 16;
    return dialect_.length_for(r);
  }
  Dialect dialect_;
  double longest_ = 0;
};

}  // namespace

TEST_P(FaultTable, FailsOrIsRightOnEveryFamily) {
  const FaultCase& fault = std::get<1>(GetParam());
  const std::vector<Family> families = {
      {"register read", FrameKind::RegisterRead,
       [](bertkit::DODodi_VAZ& d) {
         const int code = d.ReadBoardID();
         return Outcome{code != 0, code == 5163};
       }},
      {"status item", FrameKind::RegisterRead,
       [](bertkit::DODodi_VAZ& d) {
         double rate = -1;
         const bool ok = d.Monitor(0, 1, &rate) == 1;
         return Outcome{ok, rate == 10.3125};
       }},
      {"memory block", FrameKind::MemoryBlock,
       [](bertkit::DODodi_VAZ& d) {
         uint16_t word = 0;
         const bool ok = d.ReadEEPROMAddress(0x2400, &word) == 1;
         return Outcome{ok, word == 0x1234};
       }},
      {"scan block", FrameKind::ScanBlocks,
       [](bertkit::DODodi_VAZ& d) {
         std::vector<uint8_t> area(2 * 1024, 0xEE);
         const bool ok = d.Hw.ReadScanBlockAt(1, 1, area.data());
         const bool whole = std::all_of(area.begin() + 1024, area.end(), [](uint8_t b) { return b == 0; });
         const bool untouched = std::all_of(area.begin() + 1024, area.end(), [](uint8_t b) { return b == 0xEE; });
         return Outcome{ok, ok ? whole : untouched};  // a failed block leaves the area alone
       }},
      {"module block", FrameKind::ModuleRead,
       [](bertkit::DODodi_VAZ& d) {
         uint8_t data[16] = {};
         const bool ok = d.QSFP_Block_Read(9, 16, 0, data);
         return Outcome{ok, std::all_of(data, data + 16, [](uint8_t b) { return b == 0xFF; })};
       }},
  };
  for (const auto& family : families) {
    const std::string what = std::string(fault.name) + " / " + family.name;
    reconnect();
    // The session knows the instrument's lengths of this family before the fault: a
    // fault on the very first reply of a kind is a different matter (the reply lengths
    // can be given for it).
    ASSERT_TRUE(call(family).ok) << what << ": " << dev->Hw.last_error();
    uint16_t v = 0;
    dev->Hw.begin_call();
    ASSERT_EQ(dev->AccessBoardRegister(0, 0, 100, &v), 1) << what;
    Fault f = fault.fault;
    if (fault.beyond_reply) f.bytes += reply_length(family.kind);
    const FrameKind kind = family.kind;
    const bool status_item = std::string(family.name) == "status item";
    const int done_before = server().faults_done();
    if (fault.every_frame) {
      server().inject(f);
    } else {
      server().inject(f, [kind, status_item](const Request& r) {
        return r.kind == kind && (!status_item || r.address == 11);
      });
    }
    if (fault.kill_server) server().stop();
    longest_ = 0;
    const long flooded_before = server().flood_bytes();
    for (int i = 0; i < fault.calls; ++i) {
      if (i > 0 && fault.wait_for_flood) {
        // More than one receive takes, so that the first receive of the next exchange
        // holds only bytes that arrived before its request; or the flood has ended (the
        // session closed its connection after an overlong reply).
        const long enough = flooded_before + 4 * 1024;
        for (int w = 0; w < 2000 && server().flood_bytes() < enough && server().faults_done() == done_before; ++w)
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ASSERT_TRUE(server().flood_bytes() >= enough || server().faults_done() > done_before) << what;
      }
      const Outcome first = call(family);
      EXPECT_TRUE(!first.ok || first.right) << what << ": a wrong value reported as success";
      if (family.kind == FrameKind::ScanBlocks) {
        EXPECT_TRUE(first.right) << what << ": a failed block must leave the area alone";
      }
    }
    if (fault.wait_for_fault) {
      for (int i = 0; i < 400 && server().faults_done() == done_before; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_GT(server().faults_done(), done_before) << what;
    }
    server().clear_faults();
    if (fault.kill_server) {
      std::string error;
      ASSERT_TRUE(server().start(address_, bertsim::kDefaultPort, &error)) << error;
    }
    if (fault.connection_lost) reconnect();
    for (int i = 0; i < fault.settle_calls; ++i) {
      const Outcome settling = call(family);
      EXPECT_TRUE(!settling.ok || settling.right) << what << ": a wrong value reported as success afterwards";
    }
    const Outcome again = call(family);
    EXPECT_TRUE(again.ok && again.right) << what << ": the device does not work again; " << dev->Hw.last_error();
    EXPECT_LT(longest_, kTimeoutMs * 1.1) << what << ": a call waited longer than its time-out";
  }
}

const FaultCase kFaults[] = {
    {"no reply", {Fault::Kind::NoReply}},
    {"short", {Fault::Kind::ShortReply, 3}},
    {"split", {Fault::Kind::Split, 3, 2}},
    {"merged", {Fault::Kind::Merged}},
    {"late within the time-out", {Fault::Kind::LateReply, 0, kTimeoutMs / 4}},
    {"late beyond the time-out", {Fault::Kind::LateReply, 0, 2 * kTimeoutMs}},
    {"two replies at 1.2 times the time-out", {Fault::Kind::LateReply, 0, kTimeoutMs * 6 / 5, 2}, false, false, false,
     false, 2},
    {"garbage, short", {Fault::Kind::Garbage, 5}},
    {"garbage, longer than the reply", {Fault::Kind::Garbage, 4}, true},
    {"closed", {Fault::Kind::CloseConnection}, false, true},
    {"server killed and restarted", {Fault::Kind::NoReply}, false, true, true},
    {"1024-byte reply to every frame", {Fault::Kind::Padded, 1024, 0, 0}, false, false, false, true, 1, 3},
    // The reply, then random bytes for three time-outs: the call meeting the stream
    // takes its bytes for nobody's reply. (Bytes of a stream that begins in answer to a
    // request, read before any more arrive, cannot be told from a reply of that length,
    // as garbage of exactly a reply's length cannot.)
    {"continuous sender", {Fault::Kind::Flood, 0, 3 * kTimeoutMs}, false, false, false, false, 2, 0, false, true},
    {"duplicate reply 1 ms late", {Fault::Kind::Duplicate, 0, 1}, false, false, false, false, 1, 1},
    // The bytes are told apart by their arrival before the next request: that exchange
    // fails (never a misread) and the session works again after it.
    {"unsolicited bytes between two clean exchanges", {Fault::Kind::Unsolicited, 8, 50}, false, false, false, false, 1,
     1, true},
};

const DialectCase kDialects[] = {
    {"R3M128Exact", "register=3,memory=128,module=exact"},
    {"R8M128Plus8", "register=8,memory=128,module=+8"},
    {"R1024M1024N1024", "register=1024,memory=1024,module=1024"},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::Combine(::testing::ValuesIn(kDialects), ::testing::ValuesIn(kFaults)),
                         [](const ::testing::TestParamInfo<FaultTable::ParamType>& info) {
                           std::string name = std::string(std::get<0>(info.param).name) + "_";
                           for (const char* c = std::get<1>(info.param).name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });
