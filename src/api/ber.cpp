// Exports: BER counting, and the fast-diamond eye probe it uses.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// Passes C calls for error counting, signal and pattern checks, sampling-phase moves and the eye
// probe to the device object at the given index. Counts and ratios come back through caller-owned
// arrays that carry no length, so the caller must size them for what the operation writes. The
// forwarder tests the marked pointers for NULL before the operation starts, and a bad index, a
// NULL or an exception gives zero.
BERTKIT_API int APISetBERCounter(unsigned char index, uint32_t gate) {
  return forward<&DODodi_VAZ::SetBERCounter>(index, gate);
}

BERTKIT_API int APIRealTimeBEREnable(unsigned char index, int mode) {
  return forward<&DODodi_VAZ::RealTimeBEREnable>(index, mode);
}

BERTKIT_API int apiRealTimeBEREnableByChannel(unsigned char index, int channel, int mode) {
  return forward<&DODodi_VAZ::RealTimeBEREnableByChannel>(index, channel, mode);
}

BERTKIT_API int apiRealTimeBEREnableByQSFP(unsigned char index, int module, int mode) {
  return forward<&DODodi_VAZ::RealTimeBEREnableByQSFP>(index, module, mode);
}

BERTKIT_API int apiBERClearErrorCounters(unsigned char index, int channel) {
  return forward<&DODodi_VAZ::BERClearErrorCounters>(index, channel);
}

BERTKIT_API int APIReadRealTimeBER(unsigned char index, uint64_t* counts, int* times) {
  return forward<&DODodi_VAZ::ReadRealTimeBER>(index, need(counts), need(times));
}

BERTKIT_API int apiReadRealTimeBERDetailed(unsigned char index, uint64_t* errors, uint32_t* seconds,
                                           uint64_t* bits, uint64_t* goodBits, double* ber) {
  // All five arrays are needed. A caller that wants just one of them must still supply the rest,
  // or the call is refused before anything is read.
  return forward<&DODodi_VAZ::ReadRealTimeBERDetailed>(index, need(errors), need(seconds),
                                                       need(bits), need(goodBits), need(ber));
}

BERTKIT_API int APIReadRealTimeBER_FEC(unsigned char index, uint64_t* countsA, uint64_t* countsB,
                                       int* times) {
  return forward<&DODodi_VAZ::ReadRealTimeBER_FEC>(index, need(countsA), need(countsB),
                                                   need(times));
}

BERTKIT_API int APIDoInstantBER(unsigned char index, double* ber) {
  // The bare nullptr is not wrapped in need(), so the forwarder lets it through and the operation
  // runs without a counts array. The detailed export below shares the operation but insists on
  // that array.
  return forward<&DODodi_VAZ::DoInstantBER>(index, need(ber), nullptr);
}

BERTKIT_API int apiDoInstantBERDetailed(unsigned char index, double* ber, int* counts) {
  return forward<&DODodi_VAZ::DoInstantBER>(index, need(ber), need(counts));
}

BERTKIT_API int APIPRBSVerfication(unsigned char index, int channel) {
  return forward<&DODodi_VAZ::PRBSVerfication>(index, channel);
}

BERTKIT_API int apiSyncPresent_noLOSync(unsigned char index, int channel) {
  // This runs the same operation as APIPRBSVerfication, so a change to PRBSVerfication alters both
  // exports.
  return forward<&DODodi_VAZ::PRBSVerfication>(index, channel);
}

BERTKIT_API int apiSignalPresent_noLOS(unsigned char index, int channel) {
  return forward<&DODodi_VAZ::SignalPresent_noLOS>(index, channel);
}

BERTKIT_API int APIChangeBERPhase(unsigned char index, int channel, int phase, int offset) {
  return forward<&DODodi_VAZ::ChangeBERPhase>(index, channel, phase, offset);
}

BERTKIT_API int APIChangeBERPhaseAndOffset_pS_mV(unsigned char index, int channel,
                                                 double picoseconds, double millivolts) {
  return forward<&DODodi_VAZ::ChangeBERPhaseAndOffset_pS_mV>(index, channel, picoseconds,
                                                             millivolts);
}

BERTKIT_API double APIGetPhaseShiftValue(unsigned char index, int channel) {
  // A refused call returns 0.0, so the number alone does not show a failure; look at the
  // last-error text as well.
  return forward<&DODodi_VAZ::GetPhaseShiftValue>(index, channel);
}

BERTKIT_API int APIFastDiamond(unsigned char index, int channel, double* width, double* height) {
  return forward<&DODodi_VAZ::FastDiamond>(index, channel, need(width), need(height));
}

}  // extern "C"
