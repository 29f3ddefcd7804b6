// Reply bytes into every operation family: a device object connects to an instrument that
// answers from the fuzz input, then runs up to four operations chosen by the input with
// arguments from it, edge values included. Every operation must end without a crash,
// undefined behaviour or a write outside the caller's areas, whatever the replies say.
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "device/device.h"
#include "fuzz_support.h"

using bertkit::DODodi_VAZ;

namespace {

// Caller areas, larger than any operation may write for the largest board.
struct Areas {
  // Operations write their results here and nothing compares them afterwards. Nothing clears the
  // areas between operations either, so one that is passed as input can hold what an earlier
  // operation left in it.
  std::array<uint64_t, 64> u64a{}, u64b{}, u64c{}, u64d{};
  std::array<uint32_t, 64> u32{};
  std::array<int, 64> ia{}, ib{};
  std::array<double, 64> da{};
  std::array<uint8_t, 4096> bytes{};
  // Measurement areas: four eye grids of 256 x 128 points, curves of up to 1024 points.
  std::vector<double> ex = std::vector<double>(4 * 256 * 128), ey = ex, ez = ex;
  // Besides holding curves, ca[0] serves as a fourth double output in the calls that already use
  // d1, d2 and d3.
  std::array<double, 1024> ca{}, cb{};
  std::array<double, 4096> table{};  // calibration tables, optimisation pairs
  std::array<int, 64> stressers{};
  char text[16] = {};
  uint16_t word = 0;
  double d1 = 0, d2 = 0, d3 = 0;
  int i1 = 0, i2 = 0, i3 = 0, i4 = 0;
  uint8_t b = 0;
};

using Op = std::function<void(DODodi_VAZ&, FuzzedDataProvider&, Areas&)>;
using CageMonitor = int (DODodi_VAZ::*)(int, double*);

// A channel, target or port: mostly near the boards' ranges, else any int at all.
int channel(FuzzedDataProvider& in) {
  // The narrow draw runs from -2 to 40, so it gives negative numbers, small valid ones and numbers
  // past the end of a board. The wide draw reaches both ends of int, where an index or product
  // computed before a range check would go wrong.
  return in.ConsumeBool() ? in.ConsumeIntegralInRange<int>(-2, 40) : in.ConsumeIntegral<int>();
}
double real(FuzzedDataProvider& in) { return in.ConsumeFloatingPoint<double>(); }
uint16_t u16(FuzzedDataProvider& in) { return in.ConsumeIntegral<uint16_t>(); }
uint8_t u8(FuzzedDataProvider& in) { return in.ConsumeIntegral<uint8_t>(); }
int any(FuzzedDataProvider& in) { return in.ConsumeIntegral<int>(); }
// The clock, transmitter, stress, receiver and calibration operations compute their
// register words from the caller's values: any int, the range's ends included.
int arg(FuzzedDataProvider& in) { return in.ConsumeIntegral<int>(); }

// The table is built on the first call and the same vector is returned from then on. The fuzz
// input picks an entry by its index, so inserting, removing or reordering entries changes which
// operation a saved input runs. The lambdas capture nothing: all they work on arrives as the
// device, the input and the areas.
const std::vector<Op>& operations() {
  static const std::vector<Op> ops = {
      // identity, revisions, board memory
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas&) { d.ReadBoardID(); },
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas&) { d.ReadBoardSN(); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.WriteBoardSN(any(in)); },
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas& a) { d.ReadSerialNumber(&a.u64a[0], &a.i1); },
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas&) { d.ReadFirmwareRevision(); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.TempRead(channel(in)); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) { d.Monitor(channel(in), u8(in), &a.d1); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.WriteStatusToEEProm(channel(in), u16(in), real(in)); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) { d.ReadEEPROMAddress(in.ConsumeIntegral<uint32_t>(), &a.word); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.WriteEEPROMAddress(in.ConsumeIntegral<uint32_t>(), real(in)); },
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas& a) {
        // The four checks share one output, each overwriting the last, because only their running
        // to the end matters here.
        d.CheckEQLRevision(&a.i1);
        d.Check61M_EQLHVRevision(&a.i1);
        d.Check61K_CleanJitRevision(&a.i1);
        d.Check61Mrv2_CleanJitRevision(&a.i1);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas& a) {
        d.CheckRHX_Revision(&a.i1, &a.i2, &a.i3, &a.i4);
        d.Check8WRevision(&a.i1, &a.i2, &a.i3, &a.i4);
        d.Check5306Jit_Revision(&a.i1, &a.i2);
        d.Check5306EVBRev(&a.i1);
        d.Check5306SundraeRev(&a.i1);
        d.CheckBertJitisATE();
      },
      // access primitives
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // The word is passed by address, so it gets a value from the input first. Otherwise a call
        // that reads through the pointer would use whatever an earlier operation stored there.
        a.word = u16(in);
        d.AccessBoardRegister(u8(in), u16(in), u16(in), &a.word);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.IndirectRegisterRead(u16(in), u16(in), u16(in)); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.IndirectRegisterWrite(u16(in), u16(in), u16(in), u16(in)); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) { d.DetectSubBoard(u16(in)); },
      // patterns and error insertion
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.SetPRBSPattern(channel(in), any(in), any(in), any(in), any(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // The two calls draw their channels separately, so the pattern may be read back from
        // another channel than the one it was set on. That is why the result is not compared with
        // the pattern written.
        d.SetTxUserPattern(channel(in), in.ConsumeIntegral<uint64_t>());
        d.GetTxUserPattern(channel(in), &a.u64a[0]);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.SetTxUserPattern61M(channel(in), in.ConsumeIntegral<uint64_t>(), in.ConsumeIntegral<uint64_t>());
        d.SetTxUserPatternPAM(channel(in), in.ConsumeIntegral<uint64_t>(), in.ConsumeIntegral<uint64_t>(),
                              in.ConsumeIntegral<uint32_t>());
        d.SetTxUserPatternSundra(channel(in), in.ConsumeIntegral<uint64_t>(), in.ConsumeIntegral<uint64_t>(), any(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        // Drawing the channel and the form into locals fixes their order in the input ahead of the
        // text; C++ sets no evaluation order for the arguments of one call.
        const int ch = channel(in);
        const int form = in.ConsumeIntegralInRange<int>(0, 3);
        // The text takes up to 400 characters and leaves the rest of the input to later
        // operations, where taking all remaining bytes would end the run's choices here.
        d.SetPAM4UserDefinedPattern(ch, in.ConsumeRandomLengthString(400), form);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        d.FPGA_Pattern_Data(channel(in), in.ConsumeIntegralInRange<int>(0, 1), &a.u64a[0]);
        d.FPGA_Read_PatternLength(channel(in), &a.word);
        d.FPGA_Write_PatternLength(channel(in), any(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.ErrorInsertion(channel(in), any(in));
        d.ErrorInsertionSundrae(channel(in), any(in), any(in), any(in), any(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.TXEnable(channel(in), any(in));
        d.RXEnable(channel(in), any(in));
        d.TXReset(channel(in));
        d.EnableInternalLoopbcak(any(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // Fifteen settings are filled from the input; the other 49 entries of ia keep what earlier
        // operations wrote.
        for (int i = 0; i < 15; ++i) a.ia[static_cast<std::size_t>(i)] = any(in);
        d.QuickSettings(a.ia.data());
      },
      // BER counting
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.SetBERCounter(in.ConsumeIntegral<uint32_t>());
        d.RealTimeBEREnable(any(in));
        d.RealTimeBEREnableByChannel(channel(in), any(in));
        d.RealTimeBEREnableByQSFP(channel(in), any(in));
        d.BERClearErrorCounters(channel(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas& a) {
        // The three counter reads reuse the same arrays, so each one overwrites results of the one
        // before. An array of 64 entries leaves room beyond the channels of the largest board.
        d.ReadRealTimeBER(a.u64a.data(), a.ia.data());
        d.ReadRealTimeBERDetailed(a.u64a.data(), a.u32.data(), a.u64b.data(), a.u64c.data(), a.da.data());
        d.ReadRealTimeBER_FEC(a.u64a.data(), a.u64b.data(), a.ia.data());
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // The second area is sometimes null, which exercises the path where the caller does not
        // want that result.
        d.DoInstantBER(a.da.data(), in.ConsumeBool() ? a.ia.data() : nullptr);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.PRBSVerfication(channel(in));
        d.SignalPresent_noLOS(channel(in));
        d.ChangeBERPhase(channel(in), any(in), any(in));
        d.ChangeBERPhaseAndOffset_pS_mV(channel(in), real(in), real(in));
        d.GetPhaseShiftValue(channel(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) { d.FastDiamond(channel(in), &a.d1, &a.d2); },
      // restore, line rates, clock outputs, VCO and tuning
      [](DODodi_VAZ& d, FuzzedDataProvider&, Areas&) { d.RestoreAllConfig(); },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // The rate is drawn ahead of the switch because every case uses it. One pick runs a single
        // variant: a draw of 3, for example, passes the rate alone to LineRateConfiguration_5413,
        // while a draw of 8 takes nine more ints from the input.
        const double rate = real(in);
        switch (in.ConsumeIntegralInRange<int>(0, 14)) {
          case 0: d.LineRateConfiguration(rate, arg(in)); break;
          case 1: d.LineRateConfiguration61EVB(rate, arg(in)); break;
          case 2: d.LineRateConfigurationPPM(rate, arg(in)); break;
          case 3: d.LineRateConfiguration_5413(rate); break;
          case 4: d.LineRateConfiguration_5413QDD(rate, arg(in), arg(in), arg(in), arg(in), arg(in), arg(in)); break;
          case 5: d.LineRateConfiguration_5388(rate, real(in)); break;
          case 6: d.LineRateConfiguration_5891(rate); break;
          case 7: d.LineRateConfiguration_04(rate, arg(in), arg(in), arg(in), arg(in), arg(in), arg(in), arg(in), arg(in)); break;
          case 8:
            d.LineRateConfiguration_Sundrae(rate, arg(in), arg(in), arg(in), arg(in), arg(in), arg(in), arg(in),
                                            arg(in), arg(in));
            break;
          case 9: d.LineRateConfiguration_VCOCalibration(rate, channel(in)); break;
          case 10: d.SaveLineRatetoFW(channel(in), rate); break;
          case 11: d.LineRateConfigurationBert8W(rate, arg(in)); break;
          case 12: d.RHXLineRateConfigurationBert8W(rate, arg(in), &a.d1, &a.d2, &a.d3, &a.ca[0]); break;
          case 13: d.LineRateConfigurationBert61M(channel(in), rate, real(in), arg(in), arg(in), arg(in)); break;
          // The draw ends at 14 and cases 0 to 13 are listed, so default stands for 14 alone. A
          // new variant needs both its own case and a larger upper bound, or it is never picked.
          default: d.LineRateConfigurationBert61Mrv2(channel(in), rate, real(in), arg(in), arg(in)); break;
        }
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        switch (in.ConsumeIntegralInRange<int>(0, 11)) {
          case 0: d.ClockOut(arg(in), arg(in)); break;
          case 1: d.ClockOut8w(arg(in), arg(in)); break;
          case 2: d.ClockOut61M(arg(in)); break;
          case 3: d.ClockOut5853(arg(in), arg(in)); break;
          case 4: d.ClockOut61K(arg(in), arg(in), arg(in)); break;
          case 5: d.ClockOut5388(arg(in), arg(in), arg(in), arg(in)); break;
          case 6: d.ClockOut5413(arg(in), arg(in), arg(in)); break;
          case 7: d.ClockOut5891(arg(in)); break;
          case 8: d.ClockOutRHXrevB(arg(in), arg(in), arg(in)); break;
          case 9: d.RateClock(arg(in)); break;
          case 10: d.TXClockOut_RateOverEight(); break;
          // As in the register access above, the word is loaded from the input before its address
          // is passed on.
          default: a.word = u16(in); d.FPGA_Clk_Output_Divider(channel(in), arg(in), &a.word); break;
        }
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.Tuning(channel(in), u16(in));
        d.SetVCOFrequency(real(in));
        d.ReadVCOLock();
        d.ReadAvogoDividerCalibration(channel(in), real(in));
        d.SaveAvagoCalibrationSpecificRates(arg(in), real(in), real(in));
        d.SetAvagoCTLEvalue(channel(in), real(in));
        d.ClockSource_LoadDefaultCalibration();
      },
      // transmitter, stress, receiver
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        // One channel is kept for nearly the whole group, so the settings pile up on the same
        // channel and each call meets the state the previous ones left. A channel drawn out of
        // range likewise goes to every call that takes ch.
        const int ch = channel(in);
        d.OutputLevel(ch, real(in));
        d.QV527wHVAmpltiude(real(in), real(in), real(in));
        d.MainTap(ch, arg(in));
        d.PreEmphasis(ch, arg(in));
        d.PostEmphasis(ch, arg(in));
        d.CML_OutputDriver(ch, real(in));
        // This call draws a channel of its own, so it may act on another channel than the calls
        // around it.
        d.VPeakEnable(channel(in), arg(in));
        d.SetAttenuator(ch, real(in));
        d.SetAvagoRxConnectionStatus(ch, arg(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        const int ch = channel(in);
        d.EnableSJRJBUJ(ch, arg(in));
        d.PMEnable(ch, arg(in));
        d.PMRJEnable(ch, arg(in));
        d.AMEnable(ch, arg(in));
        d.EnableBUJ(ch, arg(in));
        // The FM calls take no channel. They are mixed in with the per-channel stress calls so
        // that both kinds run in one operation.
        d.Enable_DisableFM(arg(in));
        d.SetPMFrequency(ch, real(in));
        d.SetFMFrequency(real(in));
        d.SetBUJfreq(ch, arg(in));
        d.PMSJAmplitude(ch, real(in));
        d.PMRJAmplitude(ch, real(in));
        d.AMRJAmplitude(ch, real(in));
        d.SetBUJamplitude(ch, arg(in), arg(in));
        d.SetFMAmplitude(real(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int ch = channel(in);
        switch (in.ConsumeIntegralInRange<int>(0, 4)) {
          // Each optimisation is started and then undone on the same channel within one case, so
          // the undo path always follows its own start. The table passed in is not refilled here:
          // it holds zeros or what an earlier operation put there.
          case 0: d.OptimizedSJ(ch, a.table.data()); d.UnOptimizedSJ(ch); break;
          case 1: d.OptimizedPMRJ(ch, a.table.data()); d.UnOptimizedPMRJ(ch); break;
          case 2: d.OptimizedBUJ(ch, a.table.data()); d.UnOptimizedBUJ(ch); break;
          case 3: d.EnableFMFrequencyCalibration(a.table.data()); d.DisableFMFrequencyCalibration(); break;
          default:
            d.EnableDynamicStressers(arg(in), arg(in), arg(in), arg(in));
            // All 64 entries are refilled before loading, so the stressers loaded come wholly from
            // this input.
            for (int& v : a.stressers) v = arg(in);
            d.LoadDynamicStressers(a.stressers.data());
            break;
        }
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int ch = channel(in);
        int value = 0;
        d.DFEEnable(ch, arg(in));
        d.DFESetValue(ch, arg(in));
        d.CDR_SetLBW(channel(in), arg(in));
        // The channel is drawn again for the read, so it need not be the one just set. The value
        // is discarded.
        d.CDR_GetLBW(channel(in), &value);
        d.WriteEqualizerRegister(channel(in), arg(in), arg(in));
        d.ReadEqualizerRegister(channel(in), arg(in), &value);
        d.PhaseSkew(ch, real(in));
        d.SkewCalibration(ch, arg(in), real(in));
        d.GetSkewOptimizedValue();
        (void)a;
      },
      // calibration persistence
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int ch = channel(in);
        // The first 128 entries are drawn before the case is chosen, so a case that only reads or
        // loads still uses up that much input. The remaining 3968 entries stay as they were, and
        // the values also remain for later operations that pass the table on.
        for (std::size_t i = 0; i < 128; ++i) a.table[i] = real(in);
        switch (in.ConsumeIntegralInRange<int>(0, 7)) {
          case 0: d.LoadCalibrationValue(); break;
          case 1: d.SaveCalibrationValues(ch, arg(in), a.table.data()); break;
          case 2: d.ReadCalibrationValues(a.table.data()); break;
          case 3: d.LoadDefaultCalibration(); break;
          case 4: d.SaveSJCalibrationValues(ch, real(in), a.table.data()); break;
          case 5: d.SavePMRJCalibrationValues(ch, real(in), a.table.data()); break;
          case 6: d.SaveBUJCalibrationValues(ch, real(in), a.table.data()); break;
          default: d.SaveFMCalibrationValues(real(in), a.table.data()); break;
        }
      },
      // eye scans and eye measurements
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int ch = channel(in);
        // Each grid has room for four eyes, 4 x 256 x 128 = 131072 points, so a scan of one
        // channel has to stay well inside it. The scale, measurement and mask calls follow on the
        // same channel.
        d.GetEye(ch, a.ex.data(), a.ey.data(), a.ez.data());
        d.GetEyeScale(ch, &a.d1);
        d.GetEyeMeasurements(ch, real(in), &a.d1, &a.d2, &a.d3, &a.ca[0]);
        bertkit::MaskParameters mask;
        // The mask corners are any doubles at all, so shapes that are inverted, empty or far
        // outside the eye are tried as well.
        for (double& p : mask.p) p = real(in);
        d.CalculateMaskMeasurements(ch, mask);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        int enable[4];
        // Flags run from -1 to 2, so values on either side of the usual 0 and 1 are tried in each
        // of the four places.
        for (int& e : enable) e = in.ConsumeIntegralInRange<int>(-1, 2);
        d.GetEyeparallel(enable, channel(in), a.ex.data(), a.ey.data(), a.ez.data());
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas&) {
        d.InnerEyeLevel(channel(in), any(in));
        d.OutterEyeLevel(channel(in), any(in));
        // Enabling is followed at once by disabling, so both paths run in every pick of this
        // operation.
        d.EnableDeepSystemLoopbackGB2();
        d.DisableDeepSystemLoopbackGB2();
        d.BathTubVerticalOffset(channel(in), any(in));
        d.BathTubVerticalOffset_mv(channel(in), real(in));
      },
      // bathtubs and jitter
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int ch = channel(in);
        // One capture runs, and then its curves go through both the horizontal and the vertical
        // analysis whatever kind was captured. A capture that fails without writing leaves the
        // analysis with curves from an earlier operation, which it has to withstand too.
        switch (in.ConsumeIntegralInRange<int>(0, 3)) {
          case 0: d.GetBathTub(ch, a.ca.data(), a.cb.data()); break;
          case 1: {
            int enable[4];
            for (int& e : enable) e = in.ConsumeIntegralInRange<int>(-1, 2);
            d.GetBathTubparallel(enable, a.ca.data(), a.cb.data());
            break;
          }
          case 2: d.GetFullSweepBathTub(ch, in.ConsumeIntegral<uint32_t>(), u8(in), u8(in), a.ca.data(), a.cb.data()); break;
          default: d.GetVBathTub(ch, u8(in), a.ca.data(), a.cb.data()); break;
        }
        d.CalculateBathtubDualDirac(ch, a.ca.data(), a.cb.data());
        d.CalculateVerticalBathtubDualDirac(ch, a.ca.data(), a.cb.data());
        // One error rate serves the four calculations below. It may be any double, so negative
        // rates and rates above 1 reach them, where a logarithm or an inverse error function has
        // no ordinary result.
        const double ber = real(in);
        d.CalculateJitter(ch, ber, &a.d1);
        d.CalculateVerticalJitter(ch, ber, &a.d1);
        d.ReadRJDJ(ch, &a.d1, &a.d2);
        d.ReadVerticalRJDJ(ch, &a.d1, &a.d2);
        d.CalculateDeep_EyeWidth(ch, ber, &a.d1);
        d.CalculateDeep_eyeHeight(ch, ber, &a.d1);
      },
      // PAM4 histogram and signal-to-noise
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int ch = channel(in);
        d.GetPam4Histogram(ch, a.ca.data(), a.cb.data());
        d.GetPam4SignalToNoiseRatio(ch, &a.d1);
      },
      // QSFP and QSFP-DD modules
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        d.QSFP_SetRegister(channel(in), u16(in), u16(in));
        d.QSFP_GetRegister(channel(in), u16(in), &a.word);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // Each argument is one byte, at most 255, while the area holds 4096, so no argument can
        // ask for more than the area has. The write then sends bytes the read may just have
        // stored.
        d.QSFP_Block_Read(u8(in), u8(in), u8(in), a.bytes.data());
        d.QSFP_Block_Write(u8(in), u8(in), u8(in), a.bytes.data());
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int port = channel(in);
        // The list holds pointers to member functions, so a monitor can join it only if it takes
        // an int and a double pointer and returns int. All of them write to d1, and the last
        // result stays there.
        for (CageMonitor m : {&DODodi_VAZ::QSFP_GetVCC, &DODodi_VAZ::QSFP_Get_VCCTX, &DODodi_VAZ::QSFP_Get_VCCRX,
                              &DODodi_VAZ::QSFP_Get_TX_Current, &DODodi_VAZ::QSFP_Get_RX_Current,
                              &DODodi_VAZ::QSFP_P3V3_Current_Monitor, &DODodi_VAZ::QSFP_Get_temperature})
          (d.*m)(port, &a.d1);
        d.QSFP_SetPower(port, u16(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int port = channel(in);
        d.QSFP_MODPRS(port, &a.b);
        d.QSFP_IntL(port, &a.b);
        d.QSFP_RESET(port, u8(in));
        d.QSFP_MODSEL(port, u8(in));
        d.QSFP_LPMODE(port, u8(in));
        d.SetQsfpI2cControlExternal(u8(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int port = channel(in);
        // The same loop covers the QSFP-DD cage's monitors, again with one port for all of them.
        for (CageMonitor m : {&DODodi_VAZ::QDD_GetVCC, &DODodi_VAZ::QDD_GetVCCTX, &DODodi_VAZ::QDD_GetVCCRX,
                              &DODodi_VAZ::QDD_GetCurrentVCC, &DODodi_VAZ::QDD_GetCurrentVCCTX,
                              &DODodi_VAZ::QDD_GetCurrentVCCRX, &DODodi_VAZ::QDD_GetCurrent_sens,
                              &DODodi_VAZ::QDD_GetVolt_sens})
          (d.*m)(port, &a.d1);
        d.QDD_PageSelect(port, u8(in));
        d.QDD_BankSelect(port, u8(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        d.QDD_ReadI2C(channel(in), u16(in), u8(in), u8(in), &a.b);
        d.QDD_WriteI2C(channel(in), u16(in), u8(in), u8(in), u8(in));
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int port = channel(in);
        const uint16_t start = u16(in);
        // Lengths of -4 to 0 test the refusal or empty case. The upper bound is the size of the
        // area itself: anything longer would make this harness, not the device code, responsible
        // for an overrun.
        const int length = in.ConsumeIntegralInRange<int>(-4, static_cast<int>(a.bytes.size()));
        if (in.ConsumeBool())
          d.QDD_ReadI2CBlock(port, start, u8(in), u8(in), length, a.bytes.data());
        else
          d.QDD_WriteI2CBlock(port, start, u8(in), u8(in), length, a.bytes.data());
      },
      // SFP and XFP modules
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int port = channel(in);
        // The address is read before it is set, and the register calls after it run with whatever
        // address that leaves. Unlike most calls here, these two take the port last.
        d.SFP_ReadSlaveAddress(&a.i1, port);
        d.SFP_SetSlaveAddress(u16(in), port);
        d.SFP_SetRegister(port, u16(in), u16(in), u16(in));
        d.SFP_GetRegister(port, u16(in), u16(in), &a.word);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        const int port = channel(in);
        d.SFP_TXFaultStatus(port);
        d.SFP_RXLOSStatus(port);
        d.SFP_TXDisable(u16(in), port);
        d.SFP_TXDisableStatus(port);
        d.SFP_ModulePresent(port);
        d.SFP_RS0RateSelect(u16(in), port);
        d.SFP_RS0RateStatus(port);
        d.SFP_RS1RateSelect(u16(in), port);
        d.SFP_RS1RateStatus(port);
        // Temperature and voltage take no port, so only the current reading uses the one drawn
        // above. All three share d1.
        d.SFP_GetTemperature(&a.d1);
        d.SFP_GetVoltSens(&a.d1);
        d.SFP_GetCurrentSens(&a.d1, port);
      },
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        d.XFP_SetRegister(u16(in), u16(in));
        d.XFP_GetRegister(u16(in), &a.word);
        d.XFP_Interrupt();
        d.XFP_RXLOSStatus();
        d.XFP_TXFaultStatus();
        d.XFP_ModulePresent();
        d.XFP_TXDisable(u16(in));
        d.XFP_ModuleSelection(u16(in));
        d.XFP_PowerDown(u16(in));
        d.XFP_GetVoltSens(u16(in), real(in));
      },
      // supplies
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // One supply number runs through the calls that take one, so enabling, setting and reading
        // meet on the same supply.
        const int supply = channel(in);
        d.Power_SetSource(u8(in));
        d.Power_SetEnabled(supply, u8(in));
        d.Power_GetEnabled(supply, &a.b);
        d.Power_SetVoltage(supply, real(in));
        d.Power_ReadCurrent(supply, &a.d1);
        d.Power_ReadVoltage(supply, &a.d1, &a.d2, &a.d3);
        d.Power_SetNoiseFrequency_Amplitude(real(in), u8(in));
        d.Power_EnableNoiseFilteringCapacitor(u8(in));
      },
      // network settings
      [](DODodi_VAZ& d, FuzzedDataProvider& in, Areas& a) {
        // Up to 40 characters allow text much longer than an address. A zero byte inside it ends
        // the string early for the callee, since only c_str() is passed. The text is drawn even
        // when a read is then chosen.
        const std::string text = in.ConsumeRandomLengthString(40);
        switch (in.ConsumeIntegralInRange<int>(0, 5)) {
          case 0: d.ChangeIPConfiguration(text.c_str()); break;
          case 1: d.SetEthIPMask(text.c_str()); break;
          case 2: d.SetEthIPGateway(text.c_str()); break;
          case 3: d.ReadIPConfiguration(a.text); break;
          case 4: d.ReadIPMask(a.text); break;
          default: d.ReadGateway(a.text); break;
        }
      },
  };
  return ops;
}

}  // namespace

// libFuzzer calls this once before the first input, so the environment is set before the device
// object below is constructed.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  bertfuzz::quiet_environment();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  // The object is never deleted, so no destructor runs at exit; the static pointer keeps it
  // reachable for a leak checker.
  static DODodi_VAZ* device = new DODodi_VAZ();  // one object, reconnected for each input
  FuzzedDataProvider in(data, size);
  bertfuzz::ScriptedInstrument instrument(in);
  DODodi_VAZ& d = *device;
  // The responder goes in before Connect, so the exchanges made while connecting are answered from
  // the input as well.
  d.Hw.set_responder(&bertfuzz::ScriptedInstrument::respond, &instrument);
  d.Hw.begin_call();
  // The result is not looked at: the operations run after a failed connection too, and must cope
  // with that state.
  d.Connect("127.0.0.1");
  // The three eye grids alone take 1 MiB each, 131072 doubles of 8 bytes, which is too much to
  // allocate and clear for each input.
  static Areas areas;  // large: kept between inputs
  const auto& ops = operations();
  // The remaining input is tested only between operations. One that uses up the last bytes still
  // runs to its end, and then the loop stops.
  for (int i = 0; i < 4 && in.remaining_bytes() > 0; ++i) {
    // The upper bound follows the table's size, so the index is valid for any input and a new
    // entry is reachable without a change here. The same operation may be picked more than once.
    const Op& op = ops[in.ConsumeIntegralInRange<std::size_t>(0, ops.size() - 1)];
    d.Hw.begin_call();
    op(d, in, areas);
  }
  // The device outlives this call but the instrument does not. Left in place, the responder would
  // point at a destroyed local once the function returns.
  d.Hw.set_responder(nullptr, nullptr);
  return 0;
}
