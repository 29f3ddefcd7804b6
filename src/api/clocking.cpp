// Exports: line rates, calibrated-divider line rates, clock outputs, VCO, tuning, clock
// source.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// ---- line rate ----

BERTKIT_API int APILineRateConfiguration(unsigned char index, double rate, int source) {
  // The forwarder passes rate and source by value without a range check, so any limit on them has
  // to be enforced inside the operation. The same holds for the plain numbers in the exports
  // below.
  return forward<&DODodi_VAZ::LineRateConfiguration>(index, rate, source);
}

BERTKIT_API int APILineRateConfigurationPPM(unsigned char index, double rate, int offset_hz) {
  // The offset is an integer named in hertz although the export's name says PPM. It is handed on
  // without any conversion.
  return forward<&DODodi_VAZ::LineRateConfigurationPPM>(index, rate, offset_hz);
}

BERTKIT_API int APILineRateConfiguration_04(unsigned char index, double rate, int a, int b, int c,
                                            int d, int e, int f, int g, int h) {
  // Eight integers of one type follow the rate, so their order is the whole contract; a swapped
  // pair would still compile.
  return forward<&DODodi_VAZ::LineRateConfiguration_04>(index, rate, a, b, c, d, e, f, g, h);
}

BERTKIT_API int APILineRateConfiguration61EVB(unsigned char index, double rate, int source) {
  return forward<&DODodi_VAZ::LineRateConfiguration61EVB>(index, rate, source);
}

BERTKIT_API int APILineRateConfiguration_5388(unsigned char index, double rate1, double rate2) {
  // Two rates are passed in one call and no source, unlike the general export at the top.
  return forward<&DODodi_VAZ::LineRateConfiguration_5388>(index, rate1, rate2);
}

BERTKIT_API int APILineRateConfiguration_5413(unsigned char index, double rate) {
  return forward<&DODodi_VAZ::LineRateConfiguration_5413>(index, rate);
}

BERTKIT_API int APILineRateConfiguration_5413QDD(unsigned char index, double rate, int source,
                                                 int mode, int c, int d, int e, int f) {
  // The rate is followed by source and mode and then four more integers, so this argument list
  // cannot be exchanged with that of the shorter 5413 export.
  return forward<&DODodi_VAZ::LineRateConfiguration_5413QDD>(index, rate, source, mode, c, d, e, f);
}

BERTKIT_API int APILineRateConfiguration_5891(unsigned char index, double rate) {
  return forward<&DODodi_VAZ::LineRateConfiguration_5891>(index, rate);
}

BERTKIT_API int APILineRateConfiguration_Sundrae(unsigned char index, double rate, int a, int b,
                                                 int c, int d, int e, int f, int v, int g,
                                                 int h) {
  // Note that v sits between f and g. The order here must match the operation's parameters
  // exactly, because the compiler cannot tell these integers apart.
  return forward<&DODodi_VAZ::LineRateConfiguration_Sundrae>(index, rate, a, b, c, d, e, f, v, g, h);
}

BERTKIT_API int APILineRateConfiguration_VCOCalibration(unsigned char index, double rate,
                                                        int target) {
  return forward<&DODodi_VAZ::LineRateConfiguration_VCOCalibration>(index, rate, target);
}

BERTKIT_API int APISaveLineRatetoFW(unsigned char index, int channel, double rate) {
  return forward<&DODodi_VAZ::SaveLineRatetoFW>(index, channel, rate);
}

BERTKIT_API int APIReadAvogoDividerCalibration(unsigned char index, int channel, double rate) {
  // The spelling Avogo is part of the exported symbol, and the alias below names it as a string,
  // so renaming this function means changing that string too.
  return forward<&DODodi_VAZ::ReadAvogoDividerCalibration>(index, channel, rate);
}

// Both names are bound to one function body, so they cannot drift apart. The attribute is a GCC
// and Clang extension that needs its target defined in this same translation unit under its
// unmangled name, which is why both must stay inside the extern "C" block.
BERTKIT_API int APIReadAvagoDividerCalibration(unsigned char index, int channel, double rate)
    __attribute__((alias("APIReadAvogoDividerCalibration")));

BERTKIT_API int APISaveAvagoCalibrationSpecificRates(unsigned char index, int type, double rate,
                                                     double value) {
  // Rate and value are both doubles and stand side by side, so check their order when calling.
  return forward<&DODodi_VAZ::SaveAvagoCalibrationSpecificRates>(index, type, rate, value);
}

BERTKIT_API int APISetAvagoCTLEvalue(unsigned char index, int target, double rate) {
  return forward<&DODodi_VAZ::SetAvagoCTLEvalue>(index, target, rate);
}

// ---- line rate, calibrated-divider families ----

BERTKIT_API int APILineRateConfigurationBert8W(unsigned char index, double rate, int source) {
  return forward<&DODodi_VAZ::LineRateConfigurationBert8W>(index, rate, source);
}

BERTKIT_API int APIRHXLineRateConfigurationBert8W(unsigned char index, double rate, int source,
                                                  double* a, double* f, double* b, double* g) {
  // The outputs run a, f, b, g, not alphabetically, and all four are needed. They share one type,
  // so sorting them here would silently exchange results.
  return forward<&DODodi_VAZ::RHXLineRateConfigurationBert8W>(index, rate, source, need(a), need(f),
                                                               need(b), need(g));
}

BERTKIT_API int APILineRateConfigurationBert61M(unsigned char index, int pair, double rate1,
                                                double rate2, int source, int divider1,
                                                int divider2) {
  // One call sets a pair: it carries two rates and a divider for each, with a single source for
  // both.
  return forward<&DODodi_VAZ::LineRateConfigurationBert61M>(index, pair, rate1, rate2, source, divider1,
                                                            divider2);
}

BERTKIT_API int APILineRateConfigurationBert61Mrv2(unsigned char index, int pair, double rate1,
                                                   double rate2, int source, int choice) {
  // The rv2 export takes one choice where the 61M export takes two dividers, so the two argument
  // lists differ in length as well as meaning.
  return forward<&DODodi_VAZ::LineRateConfigurationBert61Mrv2>(index, pair, rate1, rate2, source, choice);
}

// ---- clock outputs, VCO, tuning, clock source ----

BERTKIT_API int APIClockOut(unsigned char index, int a, int b) {
  return forward<&DODodi_VAZ::ClockOut>(index, a, b);
}

BERTKIT_API int APIClockOut61K(unsigned char index, int t, int a, int b) {
  return forward<&DODodi_VAZ::ClockOut61K>(index, t, a, b);
}

BERTKIT_API int APIClockOut61M(unsigned char index, int output) {
  return forward<&DODodi_VAZ::ClockOut61M>(index, output);
}

BERTKIT_API int APIClockOut8w(unsigned char index, int a, int divide) {
  return forward<&DODodi_VAZ::ClockOut8w>(index, a, divide);
}

BERTKIT_API int APIClockOut5388(unsigned char index, int a, int b, int c, int d) {
  return forward<&DODodi_VAZ::ClockOut5388>(index, a, b, c, d);
}

BERTKIT_API int APIClockOut5413(unsigned char index, int t, int a, int b) {
  return forward<&DODodi_VAZ::ClockOut5413>(index, t, a, b);
}

BERTKIT_API int APIClockOut5853(unsigned char index, int output, int divide) {
  return forward<&DODodi_VAZ::ClockOut5853>(index, output, divide);
}

BERTKIT_API int APIClockOut5891(unsigned char index, int a) {
  return forward<&DODodi_VAZ::ClockOut5891>(index, a);
}

BERTKIT_API int APIClockOutRHXrevB(unsigned char index, int a, int b, int c) {
  return forward<&DODodi_VAZ::ClockOutRHXrevB>(index, a, b, c);
}

BERTKIT_API int APIRateClock(unsigned char index, int a) {
  return forward<&DODodi_VAZ::RateClock>(index, a);
}

BERTKIT_API int APITXClockOut_RateOverEight(unsigned char index) {
  return forward<&DODodi_VAZ::TXClockOut_RateOverEight>(index);
}

BERTKIT_API int APIFPGA_Clk_Output_Divider(unsigned char index, int target, int write,
                                           uint16_t* value) {
  // The value pointer is needed whatever the write argument says, since the one pointer serves
  // both directions.
  return forward<&DODodi_VAZ::FPGA_Clk_Output_Divider>(index, target, write, need(value));
}

BERTKIT_API int APISetVCOFrequency(unsigned char index, double frequency, int /*unused1*/,
                                   int /*unused2*/) {
  // The two unused integers are dropped here but remain in the signature, because callers pass
  // four arguments.
  return forward<&DODodi_VAZ::SetVCOFrequency>(index, frequency);
}

BERTKIT_API bool APISetVCOFrequencyIn(unsigned char index, double frequency) {
  // This returns bool and takes no spare integers, so it is not a drop-in replacement for
  // APISetVCOFrequency.
  return forward<&DODodi_VAZ::SetVCOFrequencyIn>(index, frequency);
}

BERTKIT_API int APIReadVCOLock(unsigned char index) { return forward<&DODodi_VAZ::ReadVCOLock>(index); }

BERTKIT_API int APICoarseTuning(unsigned char index, int target) {
  // The four tuning exports share one operation and differ just in the code they pass: 1 for
  // coarse, 2 for fine, 6 for continuous and 0 to halt. The braces give the constant the type
  // uint16_t and reject a value that would not fit.
  return forward<&DODodi_VAZ::Tuning>(index, target, uint16_t{1});
}

BERTKIT_API int APIFineTuning(unsigned char index, int target) {
  return forward<&DODodi_VAZ::Tuning>(index, target, uint16_t{2});
}

BERTKIT_API int APIContinuousTuning(unsigned char index, int target) {
  // The code is 6, not 3, so the codes do not simply count up from the one before.
  return forward<&DODodi_VAZ::Tuning>(index, target, uint16_t{6});
}

BERTKIT_API int APIHaltTuning(unsigned char index, int target) {
  // Halting is itself a tuning request for one target; other targets need a call of their own.
  return forward<&DODodi_VAZ::Tuning>(index, target, uint16_t{0});
}

BERTKIT_API int APIClockSource_LoadDefaultCalibration(unsigned char index) {
  return forward<&DODodi_VAZ::ClockSource_LoadDefaultCalibration>(index);
}

}  // extern "C"
