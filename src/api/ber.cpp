// Exports: BER counting, and the fast-diamond eye probe it uses.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

BERTKIT_API int APISetBERCounter(unsigned char index, uint32_t gate) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SetBERCounter(gate); });
}

BERTKIT_API int APIRealTimeBEREnable(unsigned char index, int mode) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.RealTimeBEREnable(mode); });
}

BERTKIT_API int apiRealTimeBEREnableByChannel(unsigned char index, int channel, int mode) {
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.RealTimeBEREnableByChannel(channel, mode); });
}

BERTKIT_API int apiRealTimeBEREnableByQSFP(unsigned char index, int module, int mode) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.RealTimeBEREnableByQSFP(module, mode); });
}

BERTKIT_API int apiBERClearErrorCounters(unsigned char index, int channel) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.BERClearErrorCounters(channel); });
}

BERTKIT_API int APIReadRealTimeBER(unsigned char index, uint64_t* counts, int* times) {
  if (!all_set({counts, times})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.ReadRealTimeBER(counts, times); });
}

BERTKIT_API int apiReadRealTimeBERDetailed(unsigned char index, uint64_t* errors, uint32_t* seconds,
                                           uint64_t* bits, uint64_t* goodBits, double* ber) {
  if (!all_set({errors, seconds, bits, goodBits, ber})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.ReadRealTimeBERDetailed(errors, seconds, bits, goodBits, ber);
  });
}

BERTKIT_API int APIReadRealTimeBER_FEC(unsigned char index, uint64_t* countsA, uint64_t* countsB,
                                       int* times) {
  if (!all_set({countsA, countsB, times})) return 0;
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.ReadRealTimeBER_FEC(countsA, countsB, times); });
}

BERTKIT_API int APIDoInstantBER(unsigned char index, double* ber) {
  if (ber == nullptr) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.DoInstantBER(ber, nullptr); });
}

BERTKIT_API int apiDoInstantBERDetailed(unsigned char index, double* ber, int* counts) {
  if (!all_set({ber, counts})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.DoInstantBER(ber, counts); });
}

BERTKIT_API int APIPRBSVerfication(unsigned char index, int channel) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.PRBSVerfication(channel); });
}

BERTKIT_API int apiSyncPresent_noLOSync(unsigned char index, int channel) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.PRBSVerfication(channel); });
}

BERTKIT_API int apiSignalPresent_noLOS(unsigned char index, int channel) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.SignalPresent_noLOS(channel); });
}

BERTKIT_API int APIChangeBERPhase(unsigned char index, int channel, int phase, int offset) {
  return dispatch(index, 0,
                  [&](DODodi_VAZ& d) { return d.ChangeBERPhase(channel, phase, offset); });
}

BERTKIT_API int APIChangeBERPhaseAndOffset_pS_mV(unsigned char index, int channel,
                                                 double picoseconds, double millivolts) {
  return dispatch(index, 0, [&](DODodi_VAZ& d) {
    return d.ChangeBERPhaseAndOffset_pS_mV(channel, picoseconds, millivolts);
  });
}

BERTKIT_API double APIGetPhaseShiftValue(unsigned char index, int channel) {
  return dispatch(index, 0.0, [&](DODodi_VAZ& d) { return d.GetPhaseShiftValue(channel); });
}

BERTKIT_API int APIFastDiamond(unsigned char index, int channel, double* width, double* height) {
  if (!all_set({width, height})) return 0;
  return dispatch(index, 0, [&](DODodi_VAZ& d) { return d.FastDiamond(channel, width, height); });
}

}  // extern "C"
