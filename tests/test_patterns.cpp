// Patterns, user patterns, PAM4 patterns, FPGA pattern memory, error insertion, TX/RX
// switches, TX reset, internal loopback and quick settings.
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "support/channel_fixture.h"
#include "device/device.h"
#include "signal/pam4_text.h"

using bktest::ChannelTest;
using bktest::Write;
namespace pam4 = bertkit::pam4;

namespace {

// Registers 72..75 of the FPGA pattern word and the PAM4 chip rows (even, odd).
constexpr uint16_t kPam4Control[2] = {17829, 17835};
// Counts symbols of two bits, so a pattern of 80 bits is stored as 40.
constexpr uint16_t kPam4Length[2] = {17834, 17840};
// Selects the block to load. The five data words of a block go to the registers right after it:
// 17854 to 17858 in the odd column.
constexpr uint16_t kPam4Index[2] = {17841, 17853};
// Written 3, 0, 3 after the data words of a block.
constexpr uint16_t kPam4Strobe[2] = {17852, 17864};

// Board types and the target-0 registers that set their redirection flags at connect.
constexpr std::pair<int, uint16_t> kRedirect5793{33, 11};  // Ch3RedirectFlag
// The second number is the register value handed to connect_board; without it the board keeps
// channel 1 to itself, as a later test shows.
constexpr std::pair<int, uint16_t> kMirror5968{57, 0x40};  // Ch1MirrorFlag

// (channel, item) of each status item written, in order, from the board-memory window.
std::vector<std::pair<int, int>> items_written(const std::vector<Write>& ws) {
  // Inverts the item address 0x2000 + 768 * channel + 8 * item. For channel 2, item 5 that is 8192
  // + 1536 + 40 = 9768, and the offset 1576 divides back into 2 and 5.
  std::vector<std::pair<int, int>> out;
  for (const Write& w : ws) {
    if (w.target != 0 || w.address != 10 || w.value < 0x2000) continue;
    const int offset = w.value - 0x2000;
    // Items lie 8 bytes apart, so an address inside an item is skipped and the item is listed
    // once, at its start.
    if (offset % 8 == 0) out.emplace_back(offset / 768, (offset % 768) / 8);
  }
  return out;
}

// Writes to one target: each register in turn with its values in order.
std::vector<Write> series(int target,
                          std::initializer_list<std::pair<int, std::vector<uint16_t>>> runs) {
  // Keeps the order of the runs, so comparing the result with a log also checks which register
  // came first.
  std::vector<Write> out;
  for (const auto& [address, values] : runs)
    for (uint16_t v : values) out.push_back({target, address, v});
  return out;
}

}  // namespace

// ---- PAM4 text forms and block plan (pure) ----

TEST(Pam4Text, WordForms) {
  // In forms 0 and 7 a character is a bit, and a group of four fills a nibble from its top bit,
  // lowest nibble first: "1000..." gives 0x0008. In form 1 a character is a two-bit symbol, lowest
  // bits first: 0, 1, 2, 3 give 0xE4. In form 2 a hex digit has its two bit pairs swapped, so
  // "1234" becomes nibbles 4, 8, C, 1 from the bottom, or 0x1C84.
  struct Case {
    const char* chars;
    int form;
    std::optional<uint16_t> word;
  } cases[] = {
      {"01230123", 1, 0xE4E4},
      {"33333333", 1, 0xFFFF},
      {"01234012", 1, std::nullopt},
      {"1234", 2, 0x1C84},
      {"F000", 2, 0x000F},
      {"f000", 2, 0x000F},
      {"000G", 2, std::nullopt},
      {"1000000000000000", 0, 0x0008},
      {"0001000000000000", 0, 0x0001},
      {"0000000000001000", 0, 0x8000},
      {"1111000000000001", 7, 0x100F},
      {"0000000200000000", 0, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(pam4::parse_word(c.chars, c.form), c.word) << c.chars;
}

TEST(Pam4Text, BlockPlan) {
  // A block holds 80 bits, five words of 16, so this is the shortest text accepted and needs no
  // padding.
  const std::string bits80(80, '1');
  auto plan = pam4::plan_pattern(bits80, 0);
  ASSERT_TRUE(plan.complete);
  EXPECT_EQ(plan.bits, 80u);
  ASSERT_EQ(plan.blocks.size(), 1u);
  EXPECT_EQ(plan.blocks[0].first, 0);

  // 81 bits: block 1 (loaded first) holds bit 80 followed by the start of the pattern.
  std::string bits81 = "0001" + std::string(76, '0') + "1";
  plan = pam4::plan_pattern(bits81, 0);
  ASSERT_TRUE(plan.complete);
  ASSERT_EQ(plan.blocks.size(), 2u);
  EXPECT_EQ(plan.blocks[0].first, 1);
  EXPECT_EQ(plan.blocks[1].first, 0);
  // The word starts with bit 80 and wraps to the start of the text: "1" followed by "0001" and
  // zeros, which sets bits 3 and 7 and gives 0x0088.
  EXPECT_EQ(plan.blocks[0].second[0], *pam4::parse_word(("1" + bits81.substr(0, 15)).c_str(), 0));
  EXPECT_EQ(plan.blocks[1].second[0], 0x0001);

  // The limits apply to bits, not characters: 80 to 33120. Form 1 carries two bits a character, so
  // 39 characters are 78 bits and too short. Form 2 carries four, so 8280 characters are exactly
  // 33120 bits and 8281 are too many.
  struct Limit {
    std::size_t chars;
    int form;
    bool ok;
  } limits[] = {
      {0, 0, false}, {79, 0, false},   {39, 1, false},    {19, 2, false},  {40, 1, true},
      {20, 2, true}, {33120, 0, true}, {33121, 0, false}, {8280, 2, true}, {8281, 2, false},
  };
  for (const auto& l : limits) {
    plan = pam4::plan_pattern(std::string(l.chars, '1'), l.form);
    EXPECT_EQ(plan.complete, l.ok) << l.chars << " chars, form " << l.form;
    if (!l.ok) {
      EXPECT_TRUE(plan.blocks.empty());
    }
  }
  // 33120 bits / 80 bits a block = 414 blocks.
  EXPECT_EQ(pam4::plan_pattern(std::string(33120, '1'), 0).blocks.size(), 414u);
}

// ---- pattern code, options and polarity ----

TEST_F(ChannelTest, SetPRBSPatternWritesRegistersAndRecordsItemsInOrder) {
  connect_board(5163);
  // The pattern has a bit above the low 16 to show that it is cut: 0x10003 reaches both register
  // 527 and item 5 as 3.
  ASSERT_EQ(APISetPRBSPattern(0, 2, 0x10003, 0x22, 1, 0x44), 1);
  EXPECT_EQ(setting_writes(),
            (std::vector<Write>{{2, 527, 3}, {2, 528, 0x22}, {2, 536, 1}, {2, 537, 0x44}}));
  EXPECT_EQ(items_written(writes()),
            (std::vector<std::pair<int, int>>{{2, 5}, {2, 10}, {2, 8}, {2, 11}}));
  EXPECT_EQ(item(2, 5), 3.0);  // low 16 bits
  EXPECT_EQ(item(2, 10), 0x22);
  EXPECT_EQ(item(2, 8), 1.0);
  EXPECT_EQ(item(2, 11), 0x44);
}

TEST_F(ChannelTest, PatternCodeAndPolarityBitByBoardType) {
  struct Case {
    uint16_t board;
    int pattern, polarity;
    uint16_t code_written, bit_written;
  } cases[] = {
      {5816, 6, 0, 7, 1},  // 6 becomes 7; polarity negated
      {5816, 5, 1, 5, 0}, {5126, 3, 1, 3, 0}, {5306, 3, 1, 3, 1}, {5163, 3, 0, 3, 0},
      {5798, 3, 0, 3, 1}, {5519, 3, 1, 3, 1}, {5891, 3, 1, 3, 1}, {5968, 3, 1, 3, 0},
  };
  // Each board is connected afresh, because both the code and the polarity bit depend on its type.
  // On 5816, pattern 6 with polarity 0 writes 7 to register 527 and 1 to register 536.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    connect_board(c.board);
    APISetPRBSPattern(0, 0, c.pattern, 0, c.polarity, 0);
    EXPECT_EQ(writes({527}), (std::vector<Write>{{0, 527, c.code_written}}));
    EXPECT_EQ(writes({536}), (std::vector<Write>{{0, 536, c.bit_written}}));
    EXPECT_EQ(item(0, 5), c.code_written);
    // Item 8 keeps the caller's polarity, not the bit sent to the chip, whereas item 5 keeps the
    // converted code. Reading back item 8 therefore does not tell what register 536 holds.
    EXPECT_EQ(item(0, 8), c.polarity);
    APIDisconnect(0);
  }
}

TEST_F(ChannelTest, Board5126NegatesThePolarityOfOddTargetsWithRateOption04D) {
  use_board(5126);
  // The device object is used directly because the test has to change RateOption04D between calls.
  auto d = std::make_unique<bertkit::DODodi_VAZ>();
  ASSERT_EQ(d->Connect(address_), 1);
  for (int option : {0, 1}) {
    d->RateOption04D = option;
    clear_log();
    d->SetPRBSPattern(0, 3, 0, 1, 0);
    d->SetPRBSPattern(1, 3, 0, 1, 0);
    // This board already sends polarity 1 as 0. With the option set, the odd target is negated
    // once more and gets 1, while target 0 still gets 0.
    const uint16_t odd = option == 1 ? 1 : 0;
    EXPECT_EQ(writes({536}), (std::vector<Write>{{0, 536, 0}, {1, 536, odd}})) << option;
  }
  d->Disconnect();
}

TEST_F(ChannelTest, Board5968MirrorsChannel1PatternsOntoChannel0) {
  connect_board(5968, {kMirror5968});
  ASSERT_EQ(APISetPRBSPattern(0, 1, 4, 2, 1, 3), 1);
  // The full sequence for target 1 comes first and is then repeated on target 0. The polarity bit
  // is 0 on both because this board negates the 1 passed in.
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 527, 4},
                                                  {1, 528, 2},
                                                  {1, 536, 0},
                                                  {1, 537, 3},
                                                  {0, 527, 4},
                                                  {0, 528, 2},
                                                  {0, 536, 0},
                                                  {0, 537, 3}}));
  // The status items are mirrored as well, so both channels report the same settings, with
  // polarity as the caller gave it.
  for (int ch : {0, 1}) {
    EXPECT_EQ(item(ch, 5), 4.0);
    EXPECT_EQ(item(ch, 10), 2.0);
    EXPECT_EQ(item(ch, 8), 1.0);
    EXPECT_EQ(item(ch, 11), 3.0);
  }

  // Sets the stored polarity to 0 first, since the inversion of user patterns depends on it; the
  // expected word is then the plain low one, 0x5678.
  APISetPRBSPattern(0, 1, 4, 0, 0, 0);
  clear_log();
  APISetTxUserPattern(0, 1, 0xAB12345678);
  EXPECT_EQ(writes({529}), (std::vector<Write>{{1, 529, 0x5678}, {0, 529, 0x5678}}));

  clear_log();
  // Differs from the pattern calls: the RX switch of channel 1 goes to target 0 instead of to both
  // targets, and the item is recorded under channel 0.
  APIRXEnable(0, 1, 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{0, 539, 1}}));
  EXPECT_EQ(item(0, 4), 1.0);

  // Channel 0 itself is not mirrored anywhere.
  clear_log();
  APISetPRBSPattern(0, 0, 2, 0, 0, 0);
  EXPECT_EQ(writes({527}), (std::vector<Write>{{0, 527, 2}}));
}

TEST_F(ChannelTest, Board5968WithoutMirrorFlagKeepsChannel1) {
  connect_board(5968);
  APISetPRBSPattern(0, 1, 4, 2, 1, 3);
  APIRXEnable(0, 1, 1);
  // Looks at the targets alone; with the flag unset, nothing may reach target 0 from either the
  // pattern call or the RX switch.
  for (const Write& w : setting_writes()) EXPECT_EQ(w.target, 1) << w;
}

TEST_F(ChannelTest, Board5793RedirectsChannel3WhereTheRuleApplies) {
  connect_board(5793, {kRedirect5793});
  // The redirection is not general. The first four calls move from channel 3 to target 2, while RX
  // enable and the 61M and PAM pattern forms stay on target 3.
  struct Case {
    const char* what;
    std::function<void()> call;
    int address, target;
  } cases[] = {
      {"pattern", [] { APISetPRBSPattern(0, 3, 1, 0, 0, 0); }, 527, 2},
      {"user pattern", [] { APISetTxUserPattern(0, 3, 1); }, 529, 2},
      {"error insertion", [] { APIErrorInsertion(0, 3, 1); }, 523, 2},
      {"tx enable", [] { APITXEnable(0, 3, 1); }, 538, 2},
      {"rx enable", [] { APIRXEnable(0, 3, 1); }, 539, 3},
      {"user pattern 61M", [] { APISetTxUserPattern61M(0, 3, 1, 1); }, 529, 3},
      {"user pattern PAM", [] { APISetTxUserPatternPAM(0, 3, 1, 1, 1); }, 529, 3},
  };
  for (const auto& c : cases) {
    clear_log();
    c.call();
    const auto ws = writes({c.address});
    // Without this check a call that wrote nothing would pass, as the loop below would have no
    // entries to compare.
    ASSERT_FALSE(ws.empty()) << c.what;
    for (const Write& w : ws) EXPECT_EQ(w.target, c.target) << c.what;
  }
  clear_log();
  uint64_t p = 0;
  APIGetTxUserPattern(0, 3, &p);
  // Reading has to follow the same redirection as writing, or it would return the pattern of
  // another target.
  for (const auto& f : frames()) EXPECT_EQ(f.request.target, 2) << f.text;
}

// ---- user patterns ----

TEST_F(ChannelTest, UserPatternWordLayoutByBoardAndLineRate) {
  // Splits into the low word 0x5678, the middle word 0x1234 and the top byte 0xAB, all different,
  // so a swapped register would show.
  const uint64_t p = 0xAB12345678;
  struct Case {
    uint16_t board;
    double rate;
    uint16_t w529, w530, w531;
  } cases[] = {
      {5163, 10.3125, 0x5678, 0x5678, 0x5678},  // below 20 Gb/s: the low word three times
      {5163, 25.78125, 0x5678, 0x1234, 0x00AB}, {5163, 20.0, 0x5678, 0x1234, 0x00AB},
      {5793, 10.3125, 0x5678, 0x1234, 0x00AB},  {5796, 1.25, 0x5678, 0x1234, 0x00AB},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " at " << c.rate);
    connect_board(c.board, {}, c.rate);
    APISetPRBSPattern(0, 1, 5, 0, 0, 0);  // polarity flag 0: no inversion
    clear_log();
    ASSERT_EQ(APISetTxUserPattern(0, 1, p), 1);
    EXPECT_EQ(setting_writes(),
              (std::vector<Write>{{1, 529, c.w529}, {1, 530, c.w530}, {1, 531, c.w531}}));
    // The item keeps the whole 40-bit pattern even at the low rates, where the registers carry
    // just its low word.
    EXPECT_EQ(item(1, 6), static_cast<double>(p));
    APIDisconnect(0);
  }
}

TEST_F(ChannelTest, UserPatternInversionFollowsTheStoredPolarity) {
  const uint64_t p = 0x00000012345678ABull;
  struct Case {
    uint16_t board;
    int channel, polarity;
    bool inverted;
  } cases[] = {
      {5163, 0, 1, true}, {5163, 0, 0, false}, {5452, 0, 0, true},  {5452, 0, 1, false},
      {5798, 1, 0, true}, {5798, 2, 0, false}, {5798, 2, 1, false},
  };
  // Whether flag 1 or flag 0 inverts depends on the board, and on 5798 also on the channel: with
  // flag 0, channel 1 is inverted and channel 2 is not.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.board << " ch " << c.channel << " flag " << c.polarity);
    // At this rate the three registers carry the whole pattern; below 20 Gb/s board 5163 would
    // repeat the low word and the read-back could not match.
    connect_board(c.board, {}, 25.78125);
    APISetPRBSPattern(0, c.channel, 5, 0, c.polarity, 0);
    APISetTxUserPattern(0, c.channel, p);
    // The inversion covers 64 bits but 40 are kept: 0x12345678AB becomes 0xEDCBA98754.
    const uint64_t sent = c.inverted ? ~p : p;
    // Recorded as the board keeps it: the 40 bits, exactly.
    EXPECT_EQ(item(c.channel, 6), static_cast<double>(sent & 0xFFFFFFFFFFull));
    uint64_t back = 0;
    ASSERT_EQ(APIGetTxUserPattern(0, c.channel, &back), 1);
    // The reader returns what was sent and does not undo the inversion.
    EXPECT_EQ(back, sent & 0xFFFFFFFFFFull);
    APIDisconnect(0);
  }
}

TEST_F(ChannelTest, GetTxUserPatternAssemblesTheThreeRegisters) {
  connect_board(5163);
  fw().set_reg(2, 529, 0x1111);
  fw().set_reg(2, 530, 0x2222);
  fw().set_reg(2, 531, 0xF333);
  uint64_t p = 0;
  ASSERT_EQ(APIGetTxUserPattern(0, 2, &p), 1);
  // Register 531 supplies bits 32 to 47 in full. The result is not cut to the 40 bits that the
  // setter uses, so the F at the top survives.
  EXPECT_EQ(p, 0xF33322221111ull);
  std::vector<int> order;
  for (const auto& f : frames()) order.push_back(f.request.address);
  EXPECT_EQ(order, (std::vector<int>{531, 530, 529}));
}

TEST_F(ChannelTest, BoardSpecificUserPatternForms) {
  connect_board(5816);
  ASSERT_EQ(APISetTxUserPattern61M(0, 1, 0xFF123456789Aull, 0xFFEEDDCCBBAAull), 1);
  // The low 40 bits of each argument are sent as four 10-bit pieces, highest first: 0x123456789A
  // gives 0x48, 0x345, 0x19E and 0x09A. The leading FF is dropped here but kept in the status
  // items.
  EXPECT_EQ(setting_writes(), series(1, {{529, {0x48, 0x345, 0x19E, 0x09A}},
                                         {530, {0x3BB, 0x1DC, 0x32E, 0x3AA}},
                                         {531, {0}}}));
  EXPECT_EQ(item(1, 6), static_cast<double>(0xFFEEDDCCBBAAull));
  EXPECT_EQ(item(1, 28), static_cast<double>(0xFF123456789Aull));
  EXPECT_EQ(items_written(writes()), (std::vector<std::pair<int, int>>{{1, 6}, {1, 28}}));

  const uint64_t w1 = 0x1111222233334444ull, w2 = 0x5555666677778888ull;
  clear_log();
  ASSERT_EQ(APISetTxUserPatternPAM(0, 2, w1, w2, 0xAABBCCDDu), 1);
  // Registers 531, 530 and 529 are filled in that order, highest word first. The comparison uses
  // the full write log, so it also shows that this form records no status item.
  EXPECT_EQ(writes(), series(2, {{531, {0xAABB, 0xCCDD}},
                                 {530, {0x5555, 0x6666, 0x7777, 0x8888}},
                                 {529, {0x1111, 0x2222, 0x3333, 0x4444}}}));

  clear_log();
  ASSERT_EQ(APISetTxUserPatternSundra(0, 3, w1, w2, nullptr, 0x12345), 1);
  // Here the order starts at 529. Of the last argument 0x12345 the low 16 bits reach register 531,
  // after a 0.
  EXPECT_EQ(writes(), series(3, {{529, {0x1111, 0x2222, 0x3333, 0x4444}},
                                 {530, {0x5555, 0x6666, 0x7777, 0x8888}},
                                 {531, {0, 0x2345}}}));
}

// ---- PAM4 user-defined pattern ----

class Pam4PatternTest : public ChannelTest {
 protected:
  void SetUp() override {
    ChannelTest::SetUp();
    connect_board(5163);
    // Channel 3: chip target 1, odd column. Start with every bit set.
    fw().set_chip_register(1, 1501, 0xFFFF);
    // Starting from all ones makes a cleared bit visible: 0xFFFE means the pattern is disabled and
    // 0xFFFF that it is enabled again.
    fw().set_chip_register(1, kPam4Control[1], 0xFFFF);
  }
  bool load(const std::string& text, int form) {
    // An exactly sized heap copy: nothing past the terminator may be read.
    auto buf = std::make_unique<char[]>(text.size() + 1);
    std::memcpy(buf.get(), text.c_str(), text.size() + 1);
    return APISetPAM4UserDefinedPattern(0, 3, buf.get(), form);
  }
  int blocks() {
    return sim([](auto& m) { return m.pam4_blocks_stored(1, 1); });
  }
  std::optional<pam4::BlockWords> block(int k) {
    // Copies the block out within the callback, so the tests hold no pointer into the model. A
    // block that was not stored comes back as nullopt.
    return sim([k](auto& m) -> std::optional<pam4::BlockWords> {
      const auto* b = m.pam4_block(1, 1, k);
      return b ? std::optional(*b) : std::nullopt;
    });
  }
};

TEST_F(Pam4PatternTest, EightyBitsLoadOneBlockAndFortySymbols) {
  const std::string text = "1000" + std::string(72, '0') + "0001";
  ASSERT_TRUE(load(text, 0));
  EXPECT_EQ(blocks(), 1);
  // The closing "0001" is the top nibble of the fifth word, where its last character is bit 12,
  // hence 0x1000.
  EXPECT_EQ(block(0), (pam4::BlockWords{0x0008, 0, 0, 0, 0x1000}));
  EXPECT_EQ(chip(1, kPam4Length[1]), 40);
  EXPECT_EQ(chip(1, kPam4Control[1]), 0xFFFF);  // enabled again
  EXPECT_EQ(chip(1, 1501), 0xFFF7);             // bit 3 cleared and left so
}

TEST_F(Pam4PatternTest, BlockWritesUseTheOddColumnInOrder) {
  ASSERT_TRUE(load(std::string(40, '3'), 1));
  std::vector<std::pair<uint16_t, uint16_t>> chip_writes;  // (chip register, value)
  uint16_t address = 0;
  // Chip registers are reached indirectly: a write to 512 selects the chip register and a write to
  // 513 gives its value. Pairing the two rebuilds the sequence the chip sees.
  for (const Write& w : writes({512, 513})) {
    ASSERT_EQ(w.target, 1);
    if (w.address == 512)
      address = w.value;
    else
      chip_writes.emplace_back(address, w.value);
  }
  // The pattern is disabled before its memory is touched, and the length is written before it is
  // enabled again. The three strobe writes follow the five data words of the block.
  const std::vector<std::pair<uint16_t, uint16_t>> expected = {
      {1501, 0xFFF7},           {kPam4Control[1], 0xFFFE}, {kPam4Index[1], 0},
      {17854, 0xFFFF},          {17855, 0xFFFF},           {17856, 0xFFFF},
      {17857, 0xFFFF},          {17858, 0xFFFF},           {kPam4Strobe[1], 3},
      {kPam4Strobe[1], 0},      {kPam4Strobe[1], 3},       {kPam4Length[1], 40},
      {kPam4Control[1], 0xFFFF}};
  EXPECT_EQ(chip_writes, expected);
}

TEST_F(Pam4PatternTest, EightyOneBitsLoadTwoBlocksPaddedFromTheStart) {
  const std::string text = "0001" + std::string(76, '0') + "1";
  ASSERT_TRUE(load(text, 0));
  EXPECT_EQ(blocks(), 2);
  EXPECT_EQ(block(1)->at(0), *pam4::parse_word(("1" + text.substr(0, 15)).c_str(), 0));
  EXPECT_EQ(block(0)->at(0), 0x0001);
  EXPECT_EQ(chip(1, kPam4Length[1]), 40);  // 81 / 2, rounded toward zero
}

TEST_F(Pam4PatternTest, RefusedTextsLeaveThePatternDisabled) {
  struct Case {
    std::string text;
    int form;
    // A bad character is found when its block is converted, so blocks loaded earlier remain. The
    // 160-character text has two blocks, and block 1 goes in before the "2" in block 0 is met.
    int blocks_loaded;
  } cases[] = {
      {"", 0, 0},
      {std::string(79, '1'), 0, 0},
      {std::string(33121, '1'), 0, 0},
      {"2" + std::string(159, '0'), 0, 1},  // block 1 loads, block 0 holds the "2"
      {std::string(79, '0') + "2", 0, 0},
      {"G" + std::string(19, '0'), 2, 0},
      {std::string(39, '0') + "4", 1, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text.size() << " chars, form " << c.form);
    // The expected counts start from an empty pattern memory, so a block left by an earlier case
    // would spoil the later ones.
    SetUp();
    EXPECT_FALSE(load(c.text, c.form));
    // A refused text ends with the enable bit still cleared and the length unwritten, even if the
    // text was too short or empty.
    EXPECT_EQ(chip(1, kPam4Control[1]), 0xFFFE);
    EXPECT_EQ(chip(1, kPam4Length[1]), 0);
    EXPECT_EQ(blocks(), c.blocks_loaded);
  }
}

// ---- FPGA pattern memory ----

TEST_F(ChannelTest, FpgaPatternDataAndLength) {
  connect_board(5163);
  uint64_t data = 0x1122334455667788ull;
  // The 1 selects writing and the 0 further down reading. The lowest word goes to register 72 and
  // the highest to 75.
  ASSERT_EQ(APIFPGA_Pattern_Data(0, 5, 1, &data), 1);
  EXPECT_EQ(writes(), (std::vector<Write>{
                          {5, 72, 0x7788}, {5, 73, 0x5566}, {5, 74, 0x3344}, {5, 75, 0x1122}}));
  // Changing one register behind the library's back proves that the read comes from the instrument
  // and not from the value written before.
  fw().set_reg(5, 75, 0xABCD);
  uint64_t back = 0;
  ASSERT_EQ(APIFPGA_Pattern_Data(0, 5, 0, &back), 1);
  EXPECT_EQ(back, 0xABCD334455667788ull);

  clear_log();
  ASSERT_EQ(APIFPGA_Write_PatternLength(0, 6, 0x12345), 1);
  EXPECT_EQ(writes(), (std::vector<Write>{{6, 71, 0x2345}}));
  // Preset to a different value, so a read that left it untouched would fail.
  uint16_t length = 7;
  ASSERT_EQ(APIFPGA_Read_PatternLength(0, 6, &length), 1);
  EXPECT_EQ(length, 0x2345);
}

// ---- error insertion, switches, reset, loopback ----

TEST_F(ChannelTest, ErrorInsertionForms) {
  connect_board(5519);
  ASSERT_EQ(APIErrorInsertion(0, 1, 0x10005), 1);
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 523, 5}}));
  EXPECT_EQ(item(1, 16), 5.0);
  ASSERT_EQ(APIErrorInserationMode(0, 2, 9), 1);
  EXPECT_EQ(item(2, 16), 9.0);

  clear_log();
  ASSERT_EQ(APIErrorInsertionSundrae(0, 3, 1, 3, 2, 0), 1);
  // The word packs three arguments: 1 + (3 << 1) + (2 << 8) = 0x0207. The last argument is written
  // alone beforehand, here 0.
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{3, 523, 0}, {3, 523, 0x0207}}));
  EXPECT_EQ(item(3, 16), 2.0);
  // The status item is written between the two register writes.
  const auto all = writes();
  EXPECT_EQ(all.front(), (Write{3, 523, 0}));
  EXPECT_EQ(all.back(), (Write{3, 523, 0x0207}));

  clear_log();
  APIErrorInsertionSundrae(0, 3, 0, 0xFF, 0xF, 0x11);
  // Oversized arguments do not spill over: 0xF shifted by 8 would reach bit 11, but the word stops
  // at bit 10 and reads 0x07FE.
  EXPECT_EQ(setting_writes(), (std::vector<Write>{{3, 523, 0x11}, {3, 523, 0x07FE}}));
}

TEST_F(ChannelTest, TxAndRxEnableUseTheLowByte) {
  connect_board(5163);
  // On means that the low byte is exactly 1, not merely nonzero: 0x101 and -255 (0xFFFFFF01)
  // switch on, while 2 and 0x100 switch off.
  for (auto [on, expected] : {std::pair{1, 1}, {0x101, 1}, {-255, 1}, {2, 0}, {0, 0}, {0x100, 0}}) {
    clear_log();
    APITXEnable(0, 1, on);
    APIRXEnable(0, 2, on);
    EXPECT_EQ(setting_writes(), (std::vector<Write>{{1, 538, static_cast<uint16_t>(expected)},
                                                    {2, 539, static_cast<uint16_t>(expected)}}))
        << on;
    EXPECT_EQ(item(1, 3), expected);
    EXPECT_EQ(item(2, 4), expected);
  }
}

TEST_F(ChannelTest, TxResetOfGroup1TouchesTargets4To7Only) {
  connect_board(5891);
  ASSERT_EQ(APITXReset(0, 1), 1);
  // All four targets are put into reset before the first is released, so the group is held in
  // reset together.
  EXPECT_EQ(writes(), (std::vector<Write>{{4, 544, 1},
                                          {5, 544, 1},
                                          {6, 544, 1},
                                          {7, 544, 1},
                                          {4, 544, 0},
                                          {5, 544, 0},
                                          {6, 544, 0},
                                          {7, 544, 0}}));
}

TEST_F(ChannelTest, InternalLoopbackBitsByBoardType) {
  struct Case {
    uint16_t board;
    std::vector<uint16_t> target0_registers;
  } cases[] = {{5306, {16, 17, 18, 19}}, {5163, {18}}, {5793, {18}}, {5126, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.board);
    connect_board(c.board);
    fw().set_chip_register(1, 0, 0x00F0);
    // All low bits are set beforehand so that clearing bit 4 shows as 0x00EF; registers missing
    // from the case's list must keep 0x00FF.
    for (uint16_t r = 16; r <= 19; ++r) fw().set_chip_register(0, r, 0x00FF);
    ASSERT_EQ(APIEnableInternalLoopbcak(0, 1), 1);
    EXPECT_EQ(chip(1, 0), 0x00F2);
    for (uint16_t r = 16; r <= 19; ++r) {
      const bool touched =
          std::count(c.target0_registers.begin(), c.target0_registers.end(), r) > 0;
      EXPECT_EQ(chip(0, r), touched ? 0x00EF : 0x00FF) << r;
    }
    for (int ch = 0; ch < 4; ++ch) EXPECT_EQ(item(ch, 29), 1.0);
    // The setting is recorded for channels 0 to 3 and must not spread to the next one.
    EXPECT_EQ(item(4, 29), 0.0);

    // Any value other than 1 tried here, such as 7, switches loopback off: bit 1 of the target 1
    // register clears and bit 4 of the others is set again. The item still records the raw 7.
    ASSERT_EQ(APIEnableInternalLoopbcak(0, 7), 1);
    EXPECT_EQ(chip(1, 0), 0x00F0);
    for (uint16_t r : c.target0_registers) EXPECT_EQ(chip(0, r), 0x00FF) << r;
    EXPECT_EQ(item(0, 29), 7.0);
    APIDisconnect(0);
  }
}

TEST_F(ChannelTest, QuickSettingsFrame) {
  connect_board(5163);
  ASSERT_TRUE(APIQuickSettings(0, 0x101, 2, 3, 4, 5, 6, 7, 8, 9, 10, 0x51234, 12, 13, 14, 0x1FF));
  const auto log = frames();
  ASSERT_EQ(log.size(), 1u);
  ASSERT_EQ(log[0].request.kind, bertsim::FrameKind::QuickSettings);
  const auto& b = log[0].request.bytes;
  const std::vector<uint8_t> head(b.begin(), b.begin() + 20);
  // After four header bytes the arguments follow as single bytes, cut to their low 8 bits: 0x101
  // becomes 1 and 0x1FF becomes 0xFF. The eleventh is 16 bits wide, low byte first, so 0x51234
  // becomes 0x34, 0x12.
  EXPECT_EQ(head, (std::vector<uint8_t>{0xF1, 0x07, 0, 0,  1,    2,    3,  4,  5,  6,
                                        7,    8,    9, 10, 0x34, 0x12, 12, 13, 14, 0xFF}));
  // Cut to a byte, 256 would be 0, the connected instrument; the refusal shows that the index is
  // checked at full width.
  EXPECT_FALSE(APIQuickSettings(256, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));

  server().inject({bertsim::Fault::Kind::CloseConnection});
  EXPECT_FALSE(APIQuickSettings(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15));
}

// ---- arguments outside the device's channels and targets ----

TEST_F(ChannelTest, OutOfRangeArgumentsFailWithoutTraffic) {
  connect_board(5163);
  // Valid targets for the output pointers, so those calls are refused for their channel alone.
  uint64_t word = 0;
  uint16_t length = 0;
  struct Case {
    const char* what;
    // The calls that return bool are wrapped in int{...}, so one table can hold them all and
    // expect 0 from each.
    std::function<int()> call;
  } cases[] = {
      {"pattern 16", [] { return APISetPRBSPattern(0, 16, 1, 0, 0, 0); }},
      {"pattern -1", [] { return APISetPRBSPattern(0, -1, 1, 0, 0, 0); }},
      {"user pattern", [] { return APISetTxUserPattern(0, 24, 1); }},
      {"get user pattern", [&] { return APIGetTxUserPattern(0, 16, &word); }},
      {"get user pattern NULL", [] { return APIGetTxUserPattern(0, 0, nullptr); }},
      {"61M", [] { return APISetTxUserPattern61M(0, -2, 1, 1); }},
      {"PAM", [] { return APISetTxUserPatternPAM(0, 99, 1, 1, 1); }},
      {"Sundra", [] { return APISetTxUserPatternSundra(0, 16, 1, 1, nullptr, 1); }},
      {"PAM4 channel", [] { return int{APISetPAM4UserDefinedPattern(0, 16, "0000", 0)}; }},
      {"PAM4 NULL", [] { return int{APISetPAM4UserDefinedPattern(0, 0, nullptr, 0)}; }},
      {"FPGA data", [&] { return APIFPGA_Pattern_Data(0, 16, 0, &word); }},
      {"FPGA data NULL", [] { return APIFPGA_Pattern_Data(0, 0, 0, nullptr); }},
      {"FPGA length", [&] { return APIFPGA_Read_PatternLength(0, -1, &length); }},
      {"FPGA length write", [] { return APIFPGA_Write_PatternLength(0, 16, 1); }},
      {"error insertion", [] { return APIErrorInsertion(0, 16, 1); }},
      {"Sundrae", [] { return APIErrorInsertionSundrae(0, 16, 1, 1, 1, 1); }},
      {"tx enable", [] { return APITXEnable(0, 16, 1); }},
      {"rx enable", [] { return APIRXEnable(0, -1, 1); }},
      {"tx reset 4", [] { return APITXReset(0, 4); }},
      {"tx reset -1", [] { return APITXReset(0, -1); }},
      {"index 32", [] { return APISetPRBSPattern(32, 0, 1, 0, 0, 0); }},
  };
  for (const auto& c : cases) {
    // The log is emptied before each call, so a stray frame is reported against the case that sent
    // it.
    clear_log();
    EXPECT_EQ(c.call(), 0) << c.what;
    EXPECT_TRUE(frames().empty()) << c.what;
  }
}
