// Construction, the board-type table, connect, disconnect and configure.
#include <algorithm>

#include "device/device.h"

namespace bertkit {
namespace {

constexpr BoardTypeInfo kBoardTypes[] = {
    {board::k5126, "", 2, 8, nullptr},
    {board::k5163, "", 4, 4, nullptr},
    {board::k5208, "", 4, 8, nullptr},
    {board::k5214, "", 4, 4, nullptr},
    {board::k5291, "", 4, 4, nullptr},
    {board::k5306, "EVB", 4, 4, "APICheck5306EVBRev"},
    {board::k5342, "", 8, 8, nullptr},
    {board::k5388, "", 8, 8, nullptr},
    {board::k5413, "", 12, 12, nullptr},
    {board::k5452, "", 4, 4, nullptr},
    {board::k5487, "", 4, 4, "APICheck5306Jit_Revision"},
    {board::k5519, "Sundrae", 4, 4, "APICheck5306SundraeRev"},
    {board::k5546, "", 3, 3, nullptr},
    {board::k5627, "", 4, 4, nullptr},
    {board::k5661, "", 24, kChannelSlots, nullptr},
    {board::k5793, "RHX", 4, 4, "APICheckRHX_Revision"},
    {board::k5796, "61K", 4, 8, "APICheck61K_CleanJitRevision"},
    {board::k5798, "", 4, 4, nullptr},
    {board::k5816, "61M", 4, 4, "APICheck61M_EQLHVRevision"},
    {board::k5853, "61Mrv2", 4, 4, "APICheck61Mrv2_CleanJitRevision"},
    {board::k5891, "", 16, 16, nullptr},
    {board::k5925, "", 4, 8, nullptr},
    {board::k5968, "8W", 4, 4, "APICheck8WRevision"},
};
constexpr BoardTypeInfo kOtherBoard = {0, "", 4, 0, nullptr};

void set_identity(std::array<int, kChannelSlots>& map, int entries) {
  entries = std::clamp(entries, 0, kChannelSlots);
  for (int i = 0; i < entries; ++i) map[static_cast<std::size_t>(i)] = i;
}

bool calibrated_step_family(int t) {
  return t == board::k5816 || t == board::k5853 || t == board::k5968;
}

}  // namespace

const BoardTypeInfo& board_type_info(int code) {
  for (const auto& row : kBoardTypes)
    if (row.code == code) return row;
  return kOtherBoard;
}

const BoardTypeInfo* board_type_table(int* count) {
  if (count != nullptr) *count = static_cast<int>(std::size(kBoardTypes));
  return kBoardTypes;
}

DODodi_VAZ::DODodi_VAZ()
    : RateRangeTable{{{1.12, 2.24, 8, 0},
                      {2.24, 3.12, 16, 1},
                      {3.12, 3.74, 20, 2},
                      {3.74, 6.27, 33, 4},
                      {6.27, 9.0, 48, 6},
                      {9.0, 12.5, 66, 12},
                      {12.5, 14.0, 80, 23},
                      {14.0, 18.0, 96, 25},
                      {18.0, 24.0, 136, 32},
                      {24.0, 29.0, 165, 38},
                      {29.0, 29.88, 180, 43}}} {}

int DODodi_VAZ::Connect(const std::string& host) {
  HostAddress = host;
  if (!Hw.OpenSession(HostAddress.c_str(), kInstrumentPort)) return 0;
  VerticalStepMv = 1.5;  // the calibration defaults' vertical step
  ReadBoardID();
  RunRevisionCheck();
  PerTypeSetup(BoardType);
  const int channels = std::min(ChannelCount, kChannelSlots);
  for (int i = 0; i < channels; ++i) {
    double rate = 0.0;
    Monitor(i, 1, &rate);
    ChannelLineRate[static_cast<std::size_t>(i)] = rate;
    PhaseStepPs[static_cast<std::size_t>(i)] = PhaseStepFor(i);
  }
  for (int i = 0; i < channels; ++i) {
    EyeValid[static_cast<std::size_t>(i)] = 0;
    HorizontalBathtub[static_cast<std::size_t>(i)].fill(0.0);
  }
  return 1;
}

double DODodi_VAZ::PhaseStepFor(int channel) const {
  if (calibrated_step_family(BoardType)) return 1.5625;
  // A rate of zero gives an infinite step, as the board reports no rate.
  return 1000.0 / (ChannelLineRate[static_cast<std::size_t>(channel)] * 129.0);
}

int DODodi_VAZ::Disconnect() { return Hw.CloseSession() ? 1 : 0; }

bool DODodi_VAZ::ConfigureApplication(const std::string& clock_dir,
                                      const std::string& bathtub_dir,
                                      const std::string& eye_dir, int save_bathtub,
                                      int save_eye) {
  ClockDirectory = clock_dir;
  BathtubDirectory = bathtub_dir;
  EyeDirectory = eye_dir;
  SaveBathtubFiles = save_bathtub != 0;
  SaveEyeFiles = save_eye != 0;
  return true;
}

int DODodi_VAZ::PerTypeSetup(int t) {
  ChannelCount = 4;
  switch (t) {
    case board::k5306: {
      int entries = 4;
      if (Revisions.EvbRevision == 2) {
        uint16_t w = 0;
        ReadReg(0, 32, &w);
        if ((w >> 8) == 1) {
          ChannelCount = 8;
          entries = 8;
        }
      }
      set_identity(ChannelMap, entries);
      return 1;
    }
    case board::k5519:
      if (Revisions.SundraeRevision == 1) {
        ChannelCount = 8;
        set_identity(ChannelMap, 8);
      } else {
        set_identity(ChannelMap, 4);
      }
      return 1;
    default: {
      const BoardTypeInfo& row = board_type_info(t);
      if (row.code == 0) return 1;  // any other code: four channels, no map entries
      ChannelCount = row.channels;
      set_identity(ChannelMap, row.map_entries);
      return 1;
    }
  }
}

}  // namespace bertkit
