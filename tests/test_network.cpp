// The instrument's network settings: dotted-text parsing, register order of the setters,
// and readers that never write more than 15 bytes.
#include <dlfcn.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "modules/network.h"
#include "sim/firmware/network_model.h"
#include "support/sim_fixture.h"

namespace {

using bktest::SimTest;
using bertsim::NetworkModel;

// ---- parsing (no instrument) ----

struct ParseCase {
  const char* text;
  int count;
  // Compared only when count is 4; the rows with a smaller count leave it empty.
  uint16_t octets[4];
};

TEST(DottedValues, OneValuePerCharacterThenTheLastPiecesFirstDigit) {
  const ParseCase cases[] = {
      {"10.20.30.40", 4, {10, 20, 30, 40}},
      {"10.1", 4, {10, 1, 1, 1}},           // the last piece's first character, repeated
      {"10.15", 4, {10, 15, 1, 1}},         // its first character, not the whole piece
      {"1234", 4, {1234, 1, 1, 1}},
      {"1.2", 3, {}},                       // three characters: fewer than four values
      {"", 0, {}},
      {"10.20.", 4, {10, 20, 0, 0}},        // an empty last piece has no digit
      {"....", 4, {0, 0, 0, 0}},
      {"a.b.c.d", 4, {0, 0, 0, 0}},
      {" 7.8x.+9.-1", 4, {7, 8, 9, 0xFFFF}},  // read like atoi
  };
  for (const ParseCase& c : cases) {
    // Filled with a value no row expects, so an octet that the parser leaves unwritten shows up as
    // a mismatch. For "10.15" the pieces give 10 and 15, then the '1' of "15" fills the last two
    // places.
    uint16_t o[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
    ASSERT_EQ(bertkit::network::dotted_values(c.text, o), c.count) << c.text;
    if (c.count < 4) continue;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(o[i], c.octets[i]) << c.text << " octet " << i;
  }
}

TEST(DottedValues, HugePiecesWrapInsteadOfOverflowing) {
  uint16_t o[4] = {};
  // The piece is 10^20 - 1. Since 10^20 = 2^20 * 5^20 is a multiple of 2^16, the remainder modulo
  // 65536 is 65535, or 0xFFFF.
  ASSERT_EQ(bertkit::network::dotted_values("99999999999999999999.1.1.1", o), 4);
  // 99999999999999999999 mod 65536
  EXPECT_EQ(o[0], static_cast<uint16_t>(0xFFFF));
  EXPECT_EQ(o[1], 1);
}

// ---- the instrument ----

class NetworkTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    connect();
    // Drops the traffic of connecting, so the tests see just the accesses made by their own calls.
    clear_log();
  }
  // (register, value) of each write, and the register of each read, in order.
  std::vector<std::pair<int, int>> writes() const {
    std::vector<std::pair<int, int>> out;
    for (const auto& a : accesses())
      if (a.kind == 'w' && a.target == 0) out.emplace_back(a.address, a.value);
    return out;
  }
  std::vector<int> reads() const {
    std::vector<int> out;
    for (const auto& a : accesses())
      if (a.kind == 'r' && a.target == 0) out.push_back(a.address);
    return out;
  }
  // Takes no lock itself; set() and get() hold the firmware mutex around it, and a new helper that
  // touches the model must do the same.
  NetworkModel& model() { return *fw().find<NetworkModel>(); }
  void set(NetworkModel::Setting s, const NetworkModel::Octets& o) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    model().set(s, o);
  }
  std::string get(NetworkModel::Setting s) {
    std::lock_guard<std::mutex> lock(fw().mutex());
    return NetworkModel::text(model().get(s));
  }
};

struct SetterCase {
  const char* name;
  int (*setter)(unsigned char, const char*);
  const char* text;
  // Empty means the text is refused: the setter must then return 0 and send nothing.
  std::vector<std::pair<int, int>> writes;  // (register, value) in order
};

TEST_F(NetworkTest, SettersWriteTheirRegistersInOrder) {
  // The first octet of a pair is the low byte: 10.20 gives 20 * 256 + 10 = 5130 and 30.40 gives 40
  // * 256 + 30 = 10270. The address setter writes the first pair first, while the mask and gateway
  // setters start with the last pair.
  const SetterCase cases[] = {
      {"address", APIChangeIPConfiguration, "10.20.30.40", {{4, 5130}, {3, 10270}}},
      {"mask", APISetEthIPMask, "255.255.255.0", {{5, 255}, {6, 65535}}},
      {"gateway", APISetEthIPGateway, "192.168.1.254", {{7, 254 * 256 + 1}, {8, 168 * 256 + 192}}},
      {"short address", APIChangeIPConfiguration, "10.1", {{4, 1 * 256 + 10}, {3, 257}}},
      {"refused", APIChangeIPConfiguration, "1.2", {}},
      {"refused mask", APISetEthIPMask, "", {}},
  };
  for (const SetterCase& c : cases) {
    clear_log();
    EXPECT_EQ(c.setter(0, c.text), c.writes.empty() ? 0 : 1) << c.name;
    EXPECT_EQ(writes(), c.writes) << c.name;
    // An empty write list would still allow reads, so a refused text is also checked for having
    // sent no frame at all.
    if (c.writes.empty()) {
      EXPECT_TRUE(frames().empty()) << c.name;
    }
  }
  EXPECT_EQ(get(NetworkModel::kAddress), "10.1.1.1");
  EXPECT_EQ(get(NetworkModel::kMask), "255.255.255.0");
  EXPECT_EQ(get(NetworkModel::kGateway), "192.168.1.254");
}

struct ReaderCase {
  int (*reader)(unsigned char, char*);
  NetworkModel::Setting setting;
  std::vector<int> reads;
};
// Unlike the setters, the three readers share one order: the register of the first two octets
// comes first.
const ReaderCase kReaders[] = {
    {APIreadIPConfiguration, NetworkModel::kAddress, {4, 3}},
    {APIreadIPMask, NetworkModel::kMask, {6, 5}},
    {APIreadGateway, NetworkModel::kGateway, {8, 7}},
};

TEST_F(NetworkTest, ReadersGiveDottedTextAndNeverWriteMoreThan15Bytes) {
  struct Value {
    NetworkModel::Octets octets;
    const char* text;  // nullptr: does not fit 15 bytes
  };
  const Value values[] = {
      {{10, 20, 30, 40}, "10.20.30.40"},        // registers 0x140A and 0x281E
      {{0, 0, 0, 0}, "0.0.0.0"},
      {{192, 168, 100, 20}, "192.168.100.20"},  // 14 characters: the largest that fits
      {{192, 168, 100, 200}, nullptr},          // 15 characters need 16 bytes
      {{255, 255, 255, 255}, nullptr},
  };
  for (const ReaderCase& r : kReaders)
    for (const Value& v : values) {
      set(r.setting, v.octets);
      // Exactly 15 bytes of heap: one more byte written is a sanitizer error.
      auto buffer = std::make_unique<char[]>(15);
      // A known filler lets the failing cases prove which bytes were left alone.
      std::memset(buffer.get(), 'x', 15);
      clear_log();
      const int result = r.reader(0, buffer.get());
      // Both registers are read even when the text turns out not to fit.
      EXPECT_EQ(reads(), r.reads);
      if (v.text != nullptr) {
        EXPECT_EQ(result, 1) << v.text;
        EXPECT_STREQ(buffer.get(), v.text);
      } else {
        // On failure the caller gets an empty string: byte 0 is the terminator and the other 14
        // bytes keep their filler.
        EXPECT_EQ(result, 0) << NetworkModel::text(v.octets);
        EXPECT_EQ(buffer[0], '\0');
        EXPECT_EQ(std::string(buffer.get() + 1, 14), std::string(14, 'x'));
      }
    }
}

TEST_F(NetworkTest, ResultsAreThoseOfTheSecondTransaction) {
  // Counts the requests it is shown and matches the second, so the first register access succeeds
  // and the second one fails.
  auto second = [n = 0](const bertsim::Request&) mutable { return ++n == 2; };
  server().inject({bertsim::Fault::Kind::CloseConnection}, second);
  EXPECT_EQ(APIChangeIPConfiguration(0, "10.20.30.40"), 0);
  // The injected fault closed the connection, so the reader needs a new one. Connecting before the
  // injection keeps its traffic out of the count.
  connect();
  server().inject({bertsim::Fault::Kind::CloseConnection}, second);
  char text[15];
  EXPECT_EQ(APIreadIPMask(0, text), 0);
}

TEST_F(NetworkTest, NullTextAndBadIndexFailWithoutTraffic) {
  char text[15];
  EXPECT_EQ(APIChangeIPConfiguration(0, nullptr), 0);
  EXPECT_EQ(APISetEthIPMask(0, nullptr), 0);
  EXPECT_EQ(APISetEthIPGateway(0, nullptr), 0);
  EXPECT_EQ(APIreadIPConfiguration(0, nullptr), 0);
  EXPECT_EQ(APIreadIPMask(0, nullptr), 0);
  EXPECT_EQ(APIreadGateway(0, nullptr), 0);
  EXPECT_EQ(APIChangeIPConfiguration(32, "10.20.30.40"), 0);
  // The buffer is valid here, so the index is the one reason left to refuse the call.
  EXPECT_EQ(APIreadGateway(32, text), 0);
  EXPECT_TRUE(frames().empty());
}

TEST(NetworkExports, EveryNameIsExported) {
  // dlsym looks names up exactly as given, so a function exported under a mangled C++ name would
  // not be found.
  for (const char* n : {"APIChangeIPConfiguration", "APISetEthIPGateway", "APISetEthIPMask",
                        "APIreadIPConfiguration", "APIreadIPMask", "APIreadGateway"})
    EXPECT_NE(::dlsym(RTLD_DEFAULT, n), nullptr) << n;
}

}  // namespace
