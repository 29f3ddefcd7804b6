// Results that report data or state are their failure value when the exchanges they rest
// on failed: a value read in a failed exchange is the previous reply's, and must never pass
// for the instrument's.
#include <functional>
#include <string>
#include <vector>

#include "bertkit/bertkit_ext.h"
#include "support/sim_fixture.h"

using bertsim::Fault;
using bertsim::FrameKind;
using bertsim::Request;
using bktest::SimTest;

namespace {

std::function<bool(const Request&)> read_of(int address) {
  return [address](const Request& r) { return r.kind == FrameKind::RegisterRead && r.address == address; };
}

}  // namespace

// Each case first leaves a reply in the response area whose value would read as data or
// as a healthy state (`previous`), then silences the exchange its result rests on.
TEST_F(SimTest, DeadInstrumentIsNeverReportedAsSuccess) {
  connect();
  ASSERT_EQ(bertkit_set_timeout(0, 100), 1);  // each case waits out one time-out
  uint64_t u64 = 0;
  int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  double w = 0, h = 0;
  uint64_t fpga = 0;
  const std::string pam4(40, '1');
  std::vector<double> ps(512, 0.0), ber(512, 0.0);
  struct Case {
    const char* name;
    uint16_t previous;
    std::function<bool(const Request&)> silent;  // empty: the call's first exchange
    std::function<double()> call;
    double failure;
  };
  const Case cases[] = {
      {"APIReadBoardSN", 7, {}, [&] { return APIReadBoardSN(0); }, 0},
      {"APIReadSerialNumber", 7, {}, [&] { return APIReadSerialNumber(0, &u64, &i1); }, 0},
      {"APIReadFirmwareRevision", 73, {}, [&] { return APIReadFirmwareRevision(0); }, 0.0},
      {"APICheckBertJitisATE", 0xCAFE, {}, [&] { return APICheckBertJitisATE(0); }, 0},
      {"APICheckRHX_Revision", 0xAA, read_of(32), [&] { return APICheckRHX_Revision(0, &i1, &i2, &i3, &i4); }, 0},
      {"APICheck61M_EQLHVRevision", 0, read_of(31), [&] { return APICheck61M_EQLHVRevision(0, &i1); }, 0},
      {"APICheck5306Jit_Revision", 3, read_of(30), [&] { return APICheck5306Jit_Revision(0, &i1, &i2); }, 0},
      {"APIGetTxUserPattern", 7, {}, [&] { return APIGetTxUserPattern(0, 0, &u64); }, 0},
      {"APISetPAM4UserDefinedPattern", 0, {},
       [&] { return APISetPAM4UserDefinedPattern(0, 0, pam4.c_str(), 1) ? 1 : 0; }, 0},
      {"APISetPAM4UserDefinedPattern (late exchange)", 0,
       [](const Request& r) { return r.kind == FrameKind::RegisterWrite && r.address == 513 && r.value == 3; },
       [&] { return APISetPAM4UserDefinedPattern(0, 0, pam4.c_str(), 1) ? 1 : 0; }, 0},
      {"APIFPGA_Pattern_Data (read)", 5, read_of(73), [&] { return APIFPGA_Pattern_Data(0, 1, 0, &fpga); }, 0},
      {"APIFastDiamond", 0x4040, {}, [&] { return APIFastDiamond(0, 0, &w, &h); }, 0},
      {"APIGetBathTub (lock read)", 0, read_of(0x21C /* the pattern lock */),
       [&] { return APIGetBathTub(0, 0, ps.data(), ber.data()); }, 0},
      {"apiSignalPresent_noLOS", 0x4040, read_of(0x30C /* the fast-eye probe */), [&] { return apiSignalPresent_noLOS(0, 0); }, 0},
      {"APISFP_Module_Present", 0, {}, [&] { return APISFP_Module_Present(0, 2) ? 1 : 0; }, 0},
      {"APISFP_ModulePresent", 0, {}, [&] { return APISFP_ModulePresent(0) ? 1 : 0; }, 0},
      {"APISFP_TX_DisableStatus", 0, {}, [&] { return APISFP_TX_DisableStatus(0, 2) ? 1 : 0; }, 0},
      {"APISFP_TX_FaultStatus", 1, {}, [&] { return APISFP_TX_FaultStatus(0, 2) ? 1 : 0; }, 0},
      {"APISFP_RX_LOSStatus", 1, {}, [&] { return APISFP_RX_LOSStatus(0, 2) ? 1 : 0; }, 0},
      {"APISFP_RS0_RateStatus", 1, {}, [&] { return APISFP_RS0_RateStatus(0, 2) ? 1 : 0; }, 0},
      {"APISFP_RS1_RateStatus", 1, {}, [&] { return APISFP_RS1_RateStatus(0, 2) ? 1 : 0; }, 0},
      // The XFP lines are active low: a word of 0 would read as "present", "signal",
      // "no fault"; a failed read is -1, whatever word the previous reply left.
      {"APIXFP_ModulePresent", 0, {}, [&] { return APIXFP_ModulePresent(0); }, -1},
      {"APIXFP_ModulePresent (0xFA17 left)", 0xFA17, {}, [&] { return APIXFP_ModulePresent(0); }, -1},
      {"APIXFP_RXLOSStatus", 0, {}, [&] { return APIXFP_RXLOSStatus(0); }, -1},
      {"APIXFP_TXFaultStatus", 0, {}, [&] { return APIXFP_TXFaultStatus(0); }, -1},
      {"APIXFP_Interrupt", 0, {}, [&] { return APIXFP_Interrupt(0, 0); }, -1},
  };
  for (const auto& c : cases) {
    fw().set_reg(0, 100, c.previous);
    uint16_t v = 0;
    ASSERT_EQ(APIAccessBoardRegister(0, 0, 0, 100, &v), 1);
    server().inject({Fault::Kind::NoReply}, c.silent);
    EXPECT_EQ(c.call(), c.failure) << c.name;
    server().clear_faults();
  }
  bertkit_set_timeout(0, 0);
}
