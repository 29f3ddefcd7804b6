// The instrument link: frame layouts, the stale-reply rule, faults, descriptors.
#include <dirent.h>
#include <signal.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "link/hw_layer.h"
#include "support/sim_fixture.h"

using bertkit::HwLayer;
using bertsim::Fault;
using bertsim::FrameKind;
using bktest::SimTest;

namespace {

int open_descriptors() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d) != nullptr) ++n;
    ::closedir(d);
  }
  return n;
}

class LinkTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_TRUE(hw.OpenSession(address_.c_str(), 6653));
  }
  const bertsim::FrameRecord& last() {
    log_ = frames();
    return log_.back();
  }
  HwLayer hw;
  std::vector<bertsim::FrameRecord> log_;
};

}  // namespace

TEST_F(LinkTest, RegisterFrameCarriesAddressTargetAndDirectionInBytes4And5) {
  uint16_t v = 0x1234;
  ASSERT_TRUE(hw.RegisterTransaction(1, 15, 0x7FF, &v));
  auto w = last().request.bytes;
  EXPECT_EQ(w[0], 0xF0);
  EXPECT_EQ(w[4], 0xFF);
  EXPECT_EQ(w[5], 0xFF);
  EXPECT_EQ(w[6], 0x34);
  EXPECT_EQ(w[7], 0x12);
  ASSERT_TRUE(hw.RegisterTransaction(0, 15, 0x7FF, &v));
  auto r = last().request.bytes;
  EXPECT_EQ(r[4], 0xFF);
  EXPECT_EQ(r[5], 0x7F);
  // A read sets no value bytes: the previous frame's stay.
  EXPECT_EQ(r[6], 0x34);
  EXPECT_EQ(r[7], 0x12);
  EXPECT_EQ(v, 0x1234);  // the simulator kept the value written
  // The write flag is a 16-bit quantity: 0x100 is a write.
  uint16_t x = 7;
  ASSERT_TRUE(hw.RegisterTransaction(0x100, 2, 40, &x));
  EXPECT_EQ(last().request.kind, FrameKind::RegisterWrite);
  EXPECT_EQ(fw().reg(2, 40), 7);
}

TEST_F(LinkTest, ReplyBytesNotDeliveredKeepThePreviousReply) {
  fw().set_reg(0, 100, 0xBEEF);
  fw().set_reg(0, 101, 0x0042);
  uint16_t v = 0;
  ASSERT_TRUE(hw.RegisterTransaction(0, 0, 100, &v));
  EXPECT_EQ(v, 0xBEEF);
  server().inject({Fault::Kind::ShortReply, 1});
  EXPECT_FALSE(hw.RegisterTransaction(0, 0, 101, &v));  // a short reply fails its read
  EXPECT_EQ(v, 0xBEEF);                                 // and reports the previous reply
  hw.begin_call();
  ASSERT_TRUE(hw.RegisterTransaction(0, 0, 101, &v));
  EXPECT_EQ(v, 0x0042);
}

TEST_F(LinkTest, ScanBlocksSendOneFramePerBlockAndNothingForZero) {
  std::vector<uint8_t> area(64 * 1024, 0xAB);
  EXPECT_TRUE(hw.ReadScanBlocks(3, 0, area.data()));
  EXPECT_TRUE(frames().empty());
  EXPECT_TRUE(hw.ReadScanBlocks(3, 64, area.data()));
  auto log = frames();
  ASSERT_EQ(log.size(), 64u);
  for (std::size_t k = 0; k < log.size(); ++k) {
    EXPECT_EQ(log[k].request.bytes[1], 0x02);
    EXPECT_EQ(log[k].request.bytes[2], 3);
    EXPECT_EQ(log[k].request.bytes[3], k);
    EXPECT_EQ(log[k].request.bytes[4], 0x00);
  }
  EXPECT_EQ(area[0], 0);              // replies landed block by block
  EXPECT_EQ(area[63 * 1024 + 1023], 0);
}

TEST_F(LinkTest, BlockFramesHaveTheirLayouts) {
  uint8_t area[1024];
  std::vector<uint8_t> blocks(301 * 1024, 0xEE);
  struct Case {
    std::function<void()> send;
    std::vector<uint8_t> head;  // expected bytes 0..n
  };
  const uint8_t q1[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, q2[4] = {12, 13, 14, 15};
  std::vector<Case> cases = {
      {[&] { hw.ReadMemoryBlock(0, 0x00012345, area); }, {0xF1, 0x00, 0x01, 0x80, 0x00, 0x45, 0x23, 0x01, 0x00}},
      {[&] { hw.ReadScanBlock(5, area); }, {0xF1, 0x02, 5, 0x7F, 0x7F}},
      {[&] { hw.ReadScanBlockAt(6, 300, blocks.data()); }, {0xF1, 0x02, 6, 300 & 0xFF, 0x00}},
      {[&] { hw.ReadSweepBlock(7, 8, 9, area); }, {0xF1, 0x03, 7, 8, 9}},
      {[&] { hw.ReadVerticalScanBlock(2, 77, area); }, {0xF1, 0x04, 2, 77, 0x7F}},
      {[&] { hw.ModuleBlockRead(0xA0, 16, 3, area); }, {0xF1, 0x06, 0x01, 16, 0xA0, 3}},
      {[&] { hw.SendQuickSettings(q1, 0x1234, q2); },
       {0xF1, 0x07, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x34, 0x12, 12, 13, 14, 15}},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    clear_log();
    cases[i].send();
    auto log = frames();
    ASSERT_EQ(log.size(), 1u) << "case " << i;
    for (std::size_t b = 0; b < cases[i].head.size(); ++b)
      EXPECT_EQ(log[0].request.bytes[b], cases[i].head[b]) << "case " << i << " byte " << b;
  }
  // The block index wraps in the frame while the destination keeps its place.
  EXPECT_EQ(blocks[300 * 1024], 0);
  EXPECT_EQ(blocks[299 * 1024], 0xEE);
}

TEST_F(LinkTest, ModuleWriteSendsAtMost119DataBytes) {
  uint8_t data[120];
  for (int i = 0; i < 120; ++i) data[i] = static_cast<uint8_t>(i + 1);
  ASSERT_TRUE(hw.ModuleBlockWrite(0xA0, 120, 0, data));
  auto f = last().request.bytes;
  EXPECT_EQ(f[3], 120);
  for (int i = 0; i < 119; ++i) ASSERT_EQ(f[9 + i], i + 1) << "data byte " << i;
}

TEST_F(LinkTest, ModuleReadOfZeroBytesStillExchanges) {
  uint8_t guard = 0x5A;
  EXPECT_TRUE(hw.ModuleBlockRead(0xA0, 0, 0, &guard));
  // An instrument answering a read of n bytes with n sends nothing here, so the call may
  // end before the simulator has logged the frame.
  for (int i = 0; i < 200 && frames().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(frames().size(), 1u);
  EXPECT_EQ(guard, 0x5A);
}

TEST_F(LinkTest, FailedMemoryBlockStillCopiesTheResponseArea) {
  fw().set_memory(0x100, 0x11);
  uint8_t area[128] = {};
  ASSERT_TRUE(hw.ReadMemoryBlock(0, 0x100, area));
  EXPECT_EQ(area[0], 0x11);
  hw.CloseSession();
  uint8_t again[128] = {};
  EXPECT_FALSE(hw.ReadMemoryBlock(0, 0x200, again));
  EXPECT_EQ(again[0], 0x11);  // the previous reply, as the response area held it
}

// Each fault makes the exchange it hits fail or deliver the right reply, never a wrong
// one; the session goes on serving later calls except after the instrument hung up.
TEST_F(LinkTest, FaultsFailTheirExchangeAndLaterOnesRecover) {
  struct Case {
    Fault fault;
    bool ok;            // result of the faulty read
    bool later_ok;      // result of a read in the next call
  };
  const Case cases[] = {
      {{Fault::Kind::NoReply}, false, true},
      {{Fault::Kind::ShortReply, 1}, false, true},
      {{Fault::Kind::ShortReply, 2}, false, true},
      {{Fault::Kind::Garbage, 5}, false, true},
      {{Fault::Kind::Garbage, 12}, false, true},  // more than a reply: not taken for one
      {{Fault::Kind::Split, 3, 2}, true, true},
      {{Fault::Kind::Split, 8, 1}, true, true},
      {{Fault::Kind::Merged}, false, true},  // two replies in one: never read from its tail
      {{Fault::Kind::LateReply, 0, 50}, true, true},
      {{Fault::Kind::CloseConnection}, false, false},
  };
  fw().set_reg(0, 30, 0x1111);
  for (const auto& c : cases) {
    const auto kind = static_cast<int>(c.fault.kind);
    ASSERT_TRUE(hw.OpenSession(address_.c_str(), 6653));
    uint16_t v = 0;
    ASSERT_TRUE(hw.RegisterTransaction(0, 0, 30, &v));  // a previous reply of another value
    server().inject(c.fault);
    EXPECT_EQ(hw.RegisterTransaction(0, 0, 20, &v), c.ok) << kind;
    EXPECT_EQ(v, c.ok ? fw().reg(0, 20) : 0x1111) << kind;
    hw.begin_call();
    EXPECT_EQ(hw.RegisterTransaction(0, 0, 20, &v), c.later_ok) << kind;
    if (c.later_ok) {
      EXPECT_EQ(v, fw().reg(0, 20)) << kind;
    }
  }
}

// A reply later than the time-out fails its exchange; it is not taken for the reply of
// the next call's exchange, whether it arrives before that request or right in front of
// its reply.
TEST_F(LinkTest, LateReplyIsNotTakenByTheNextExchange) {
  fw().set_reg(0, 200, 1);
  fw().set_reg(0, 201, 2);
  for (int wait_ms : {0, 700}) {
    server().inject({Fault::Kind::LateReply, 0, 1500});
    uint16_t v = 0;
    EXPECT_FALSE(hw.RegisterTransaction(0, 0, 200, &v));  // times out after 1 s in tests
    std::this_thread::sleep_for(std::chrono::milliseconds(wait_ms));
    hw.begin_call();
    EXPECT_TRUE(hw.RegisterTransaction(0, 0, 201, &v)) << wait_ms;
    EXPECT_EQ(v, 2) << wait_ms;
    hw.begin_call();
    EXPECT_TRUE(hw.RegisterTransaction(0, 0, 200, &v)) << wait_ms;
    EXPECT_EQ(v, 1) << wait_ms;
  }
}

// Replies cut into segments are put together again: 40 reads, 40 right values.
TEST_F(LinkTest, SplitRepliesAreReassembled) {
  for (int i = 0; i < 40; ++i) fw().set_reg(0, 300 + i, static_cast<uint16_t>(1000 + 7 * i));
  int right = 0;
  for (int i = 0; i < 40; ++i) {
    server().inject({Fault::Kind::Split, 2 + static_cast<std::size_t>(i % 3), 1 + i % 3});
    uint16_t v = 0;
    hw.begin_call();
    if (hw.RegisterTransaction(0, 0, static_cast<uint16_t>(300 + i), &v) && v == 1000 + 7 * i) ++right;
  }
  EXPECT_EQ(right, 40);
  // Blocks too: a memory block and a scan block in four segments each.
  fw().set_memory(0x300, 0x5A);
  uint8_t block[128] = {};
  server().inject({Fault::Kind::Split, 4, 2});
  EXPECT_TRUE(hw.ReadMemoryBlock(0, 0x300, block));
  EXPECT_EQ(block[0], 0x5A);
  std::vector<uint8_t> scan(1024, 0xEE);
  server().inject({Fault::Kind::Split, 4, 2});
  EXPECT_TRUE(hw.ReadScanBlock(1, scan.data()));
  EXPECT_EQ(scan, std::vector<uint8_t>(1024, 0));  // the simulator's blank block, whole
}

// A block whose reply stays short keeps the caller's area as it was.
TEST_F(LinkTest, ShortBlockLeavesTheCallersAreaAlone) {
  std::vector<uint8_t> scan(1024, 0xEE);
  server().inject({Fault::Kind::ShortReply, 40});
  EXPECT_FALSE(hw.ReadScanBlock(1, scan.data()));
  EXPECT_EQ(scan, std::vector<uint8_t>(1024, 0xEE));
  EXPECT_STREQ(hw.last_error(),
               "reply short: 40 of 1024 bytes (scan block of target 1); reconnecting before the next exchange");
}

TEST_F(LinkTest, PeerClosingIsAFailureNotASuccess) {
  server().inject({Fault::Kind::CloseConnection});
  uint16_t v = 9;
  EXPECT_FALSE(hw.RegisterTransaction(1, 0, 50, &v));
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(hw.RegisterTransaction(0, 0, 50, &v));
}

TEST_F(LinkTest, SendingAfterTheInstrumentWentAwayFailsWithoutSigpipe) {
  struct sigaction dfl {}, old{};
  dfl.sa_handler = SIG_DFL;
  ::sigaction(SIGPIPE, &dfl, &old);  // a host that never ignored SIGPIPE
  server().stop();
  uint16_t v = 1;
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(hw.RegisterTransaction(1, 0, 50, &v));
  uint8_t data[8] = {};
  EXPECT_FALSE(hw.ModuleBlockWrite(0, 8, 0, data));
  ::sigaction(SIGPIPE, &old, nullptr);
}

TEST_F(LinkTest, HostTextIsDottedIPv4Only) {
  for (const char* host : {"localhost", "", "127.0.0", "127.0.0.1.5", "::1", "example"})
    EXPECT_FALSE(hw.OpenSession(host, 6653)) << host;
  EXPECT_FALSE(hw.OpenSession(nullptr, 6653));
  EXPECT_FALSE(hw.is_open());
}

TEST_F(LinkTest, ClosedSessionFailsAtTheSend) {
  EXPECT_TRUE(hw.CloseSession());
  EXPECT_FALSE(hw.CloseSession());
  uint16_t v = 0;
  EXPECT_FALSE(hw.RegisterTransaction(0, 0, 20, &v));
  EXPECT_TRUE(frames().empty());
}

TEST(LinkDescriptors, RepeatedFailedConnectsLeakNoDescriptor) {
  const std::string nobody = bktest::fresh_loopback_address();
  HwLayer hw;
  ASSERT_FALSE(hw.OpenSession(nobody.c_str(), 6653));
  const int before = open_descriptors();
  for (int i = 0; i < 2000; ++i) ASSERT_FALSE(hw.OpenSession(nobody.c_str(), 6653));
  EXPECT_EQ(open_descriptors(), before);
}

TEST_F(LinkTest, ReconnectingClosesThePreviousSocket) {
  // The simulator runs in this process too: count once its side has seen the closes.
  auto settled = [&](int accepted) {
    for (int i = 0; i < 300; ++i) {
      if (server().connections_accepted() == accepted && server().connections_open() == 1) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return open_descriptors();
  };
  const int before = settled(1);
  for (int i = 0; i < 50; ++i) ASSERT_TRUE(hw.OpenSession(address_.c_str(), 6653));
  EXPECT_EQ(settled(51), before);
  EXPECT_EQ(server().connections_open(), 1);
}
