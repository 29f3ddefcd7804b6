#include "boards.h"

#include <array>
#include <string>

#include "bertkit/bertkit.h"

namespace bkcli {
namespace {

constexpr BoardKind kBoards[] = {
    {5126, "", 2, true},     {5163, "", 4, false},         {5208, "", 4, true},
    {5214, "", 4, false},    {5291, "", 4, false},         {5306, "EVB", 4, false},
    {5342, "", 8, true},     {5388, "", 8, false, 2},         {5413, "", 12, false, 1, false, true},
    {5452, "", 4, false},    {5487, "", 4, false},         {5519, "Sundrae", 4, true},
    {5546, "", 3, false, 1, false, true},    {5627, "", 4, false},         {5661, "", 24, false, 1, false, true},
    {5793, "RHX", 4, false}, {5796, "61K", 4, false},      {5798, "", 4, false},
    {5816, "61M", 4, false, 2, true}, {5853, "61M rev 2", 4, false, 2, true}, {5891, "", 16, false},
    {5925, "", 4, true},     {5968, "8W", 4, false},
};
constexpr BoardKind kUnknown = {0, "", 4, false};

struct Label {
  const char* label;
  const char* key;
};

}  // namespace

const BoardKind& board_kind(int code) {
  for (const auto& b : kBoards)
    if (b.code == code) return b;
  return kUnknown;
}

bool known_board(int code) { return board_kind(code).code == code && code != 0; }

std::vector<int> known_board_codes() {
  std::vector<int> out;
  for (const auto& b : kBoards) out.push_back(b.code);
  return out;
}

std::string board_name(int code, int channels) {
  const std::string count = std::to_string(channels);
  if (!known_board(code)) return "unknown board type (" + count + " channels assumed)";
  const BoardKind& b = board_kind(code);
  if (*b.variant == '\0') return count + "-channel board";
  return std::string(b.variant) + " board, " + count + " channels";
}

int channel_count(unsigned char index, int board_type) {
  if (board_type == 5306) {
    int evb = 0;
    APICheck5306EVBRev(index, &evb);
    uint16_t word = 0;
    if (evb == 2 && APIAccessBoardRegister(index, 0, 0, 32, &word) == 1 && (word >> 8) == 1)
      return 8;
    return 4;
  }
  if (board_type == 5519) {
    int revision = 0;
    APICheck5306SundraeRev(index, &revision);
    return revision == 1 ? 8 : 4;
  }
  return board_kind(board_type).channels;
}

Revisions read_revisions(unsigned char index, int board_type) {
  // Each check fills o[] first; the labels of its outputs follow in order.
  std::array<int, 4> o{};
  int ok = 1;
  const char* check = nullptr;
  std::vector<Label> labels;
  switch (board_type) {
    case 5306:
      check = "APICheck5306EVBRev";
      ok = APICheck5306EVBRev(index, &o[0]);
      labels = {{"EVB revision", "evb_revision"}};
      break;
    case 5487:
      check = "APICheck5306Jit_Revision";
      ok = APICheck5306Jit_Revision(index, &o[0], &o[1]);
      labels = {{"jitter revision", "jitter_revision"},
                {"jitter revision, minor", "jitter_revision_minor"}};
      break;
    case 5519:
      check = "APICheck5306SundraeRev";
      ok = APICheck5306SundraeRev(index, &o[0]);
      labels = {{"Sundrae revision", "sundrae_revision"}};
      break;
    case 5793:
      check = "APICheckRHX_Revision";
      ok = APICheckRHX_Revision(index, &o[0], &o[1], &o[2], &o[3]);
      labels = {{"clean-jitter revision", "clean_jitter_revision"},
                {"channel-3 redirect", "channel3_redirect"},
                {"revision flag 3", "flag3"},
                {"revision flag 4", "flag4"}};
      break;
    case 5796:
      check = "APICheck61K_CleanJitRevision";
      ok = APICheck61K_CleanJitRevision(index, &o[0]);
      labels = {{"clean-jitter revision", "clean_jitter_revision"}};
      break;
    case 5816:
      check = "APICheck61M_EQLHVRevision";
      ok = APICheck61M_EQLHVRevision(index, &o[0]);
      labels = {{"EQL-HV revision", "eql_hv_revision"}};
      break;
    case 5853:
      check = "APICheck61Mrv2_CleanJitRevision";
      ok = APICheck61Mrv2_CleanJitRevision(index, &o[0]);
      labels = {{"clean-jitter revision", "clean_jitter_revision"}};
      break;
    case 5968:
      check = "APICheck8WRevision";
      ok = APICheck8WRevision(index, &o[0], &o[1], &o[2], &o[3]);
      labels = {{"revision bits 0-1", "bits0_1"},
                {"revision bit 2", "bit2"},
                {"channel-1 mirror", "channel1_mirror"},
                {"revision bit 7", "bit7"}};
      break;
    default:
      return {};
  }
  Revisions r;
  r.check = check;
  r.ok = ok != 0;
  for (std::size_t i = 0; i < labels.size(); ++i)
    r.values.push_back({labels[i].label, labels[i].key, o[i]});
  return r;
}

}  // namespace bkcli
