// Every fault the simulator can inject, against a representative operation of each frame
// family: the result is the right value or a failure, never a wrong value reported as
// success, and the same device works again afterwards (reconnected where the connection
// was lost).
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "support/device_fixture.h"

using bertsim::Fault;
using bertsim::FrameKind;
using bertsim::Request;

namespace {

constexpr int kTimeoutMs = 100;

struct Outcome {
  bool ok;
  bool right;  // the value the operation delivered is the instrument's
};

struct Family {
  const char* name;
  FrameKind kind;             // the frame the fault hits
  std::size_t reply;          // the instrument's reply length for it
  std::function<Outcome(bertkit::DODodi_VAZ&)> run;
};

struct FaultCase {
  const char* name;  // also the test's name
  Fault fault;
  bool beyond_reply = false;  // Garbage: `bytes` more than the family's reply
  bool connection_lost = false;
  bool kill_server = false;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class FaultTable : public bktest::DeviceTest, public ::testing::WithParamInterface<FaultCase> {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    fw().set_memory(0x2400, 0x34);
    fw().set_memory(0x2401, 0x12);
    fw().set_reg(0, 100, 0x7777);  // a previous reply that is no operation's answer
  }
  void reconnect() {
    dev->Hw.set_timeout_ms(kTimeoutMs);
    ASSERT_EQ(dev->Connect(address_), 1);
  }
};

}  // namespace

TEST_P(FaultTable, FailsOrIsRightOnEveryFamily) {
  const FaultCase& fault = GetParam();
  const std::vector<Family> families = {
      {"register read", FrameKind::RegisterRead, 8,
       [](bertkit::DODodi_VAZ& d) {
         const int code = d.ReadBoardID();
         return Outcome{code != 0, code == 5163};
       }},
      {"status item", FrameKind::RegisterRead, 8,
       [](bertkit::DODodi_VAZ& d) {
         double rate = -1;
         const bool ok = d.Monitor(0, 1, &rate) == 1;
         return Outcome{ok, rate == 10.3125};
       }},
      {"memory block", FrameKind::MemoryBlock, 128,
       [](bertkit::DODodi_VAZ& d) {
         uint16_t word = 0;
         const bool ok = d.ReadEEPROMAddress(0x2400, &word) == 1;
         return Outcome{ok, word == 0x1234};
       }},
      {"scan block", FrameKind::ScanBlocks, 1024,
       [](bertkit::DODodi_VAZ& d) {
         std::vector<uint8_t> area(2 * 1024, 0xEE);
         const bool ok = d.Hw.ReadScanBlockAt(1, 1, area.data());
         const bool whole = std::all_of(area.begin() + 1024, area.end(), [](uint8_t b) { return b == 0; });
         const bool untouched = std::all_of(area.begin() + 1024, area.end(), [](uint8_t b) { return b == 0xEE; });
         return Outcome{ok, ok ? whole : untouched};  // a failed block leaves the area alone
       }},
      {"module block", FrameKind::ModuleRead, 16,
       [](bertkit::DODodi_VAZ& d) {
         uint8_t data[16] = {};
         const bool ok = d.QSFP_Block_Read(9, 16, 0, data);
         return Outcome{ok, std::all_of(data, data + 16, [](uint8_t b) { return b == 0xFF; })};
       }},
  };
  for (const auto& family : families) {
    const std::string what = std::string(fault.name) + " / " + family.name;
    reconnect();
    uint16_t v = 0;
    dev->Hw.begin_call();
    ASSERT_EQ(dev->AccessBoardRegister(0, 0, 100, &v), 1) << what;
    Fault f = fault.fault;
    if (fault.beyond_reply) f.bytes += family.reply;
    const FrameKind kind = family.kind;
    const bool status_item = std::string(family.name) == "status item";
    server().inject(f, [kind, status_item](const Request& r) {
      return r.kind == kind && (!status_item || r.address == 11);
    });
    if (fault.kill_server) server().stop();
    dev->Hw.begin_call();
    const Outcome first = family.run(*dev);
    EXPECT_TRUE(!first.ok || first.right) << what << ": a wrong value reported as success";
    if (family.kind == FrameKind::ScanBlocks) {
      EXPECT_TRUE(first.right) << what << ": a failed block must leave the area alone";
    }
    server().clear_faults();
    if (fault.kill_server) {
      std::string error;
      ASSERT_TRUE(server().start(address_, bertsim::kDefaultPort, &error)) << error;
    }
    if (fault.connection_lost) {
      reconnect();
    } else if (f.kind == Fault::Kind::LateReply) {
      std::this_thread::sleep_for(std::chrono::milliseconds(f.delay_ms));
    }
    dev->Hw.begin_call();
    const Outcome again = family.run(*dev);
    EXPECT_TRUE(again.ok && again.right) << what << ": the device does not work again";
  }
}

const FaultCase kFaults[] = {
    {"no reply", {Fault::Kind::NoReply}},
    {"short", {Fault::Kind::ShortReply, 3}},
    {"split", {Fault::Kind::Split, 3, 2}},
    {"merged", {Fault::Kind::Merged}},
    {"late within the time-out", {Fault::Kind::LateReply, 0, kTimeoutMs / 4}},
    {"late beyond the time-out", {Fault::Kind::LateReply, 0, 2 * kTimeoutMs}},
    {"garbage, short", {Fault::Kind::Garbage, 5}},
    {"garbage, longer than the reply", {Fault::Kind::Garbage, 4}, true},
    {"closed", {Fault::Kind::CloseConnection}, false, true},
    {"server killed and restarted", {Fault::Kind::NoReply}, false, true, true},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultCase>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             if (std::isalnum(static_cast<unsigned char>(*c))) name += *c;
                           return name;
                         });
