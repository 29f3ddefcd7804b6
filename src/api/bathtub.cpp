// Exports: bathtubs and jitter, and the deep eye width and height that rest on them.
#include "api/device_table.h"

using namespace bertkit;

extern "C" {

// Hands C calls for bathtub curves, dual-Dirac models and jitter figures to the device object at
// the given index. Each export goes through the shared forwarder, which starts a new call, checks
// the marked pointers and turns a thrown exception into the zero of the operation's result type.
// Curves and figures come back through the caller's pointers, while the return value carries the
// operation's result.
BERTKIT_API int APIGetBathTub(unsigned char index, int channel, double* ps, double* ber) {
  return forward<&DODodi_VAZ::GetBathTub>(index, channel, need(ps), need(ber));
}

BERTKIT_API int APIGetBathTubparallel(unsigned char index, const int* enable, double* ps,
                                      double* ber) {
  // The enable array is an input, yet it is marked as needed like the two outputs, so NULL is
  // refused before the operation runs.
  return forward<&DODodi_VAZ::GetBathTubparallel>(index, need(enable), need(ps), need(ber));
}

BERTKIT_API int APIGetFullSweepBathTub(unsigned char index, int channel, uint32_t gate,
                                       unsigned char b, unsigned char c, double* ps, double* ber) {
  return forward<&DODodi_VAZ::GetFullSweepBathTub>(index, channel, gate, b, c, need(ps), need(ber));
}

BERTKIT_API int APIGetVBathTub(unsigned char index, int channel, unsigned char column, double* mv,
                               double* ber) {
  return forward<&DODodi_VAZ::GetVBathTub>(index, channel, column, need(mv), need(ber));
}

BERTKIT_API int APICalculateBathtubDualDirac(unsigned char index, int channel, double* x,
                                             double* ber) {
  // The result is narrowed to 1 or 0. A call the forwarder refuses yields zero and so ends as 0
  // too; the last-error text helps to tell the cases apart.
  return forward<&DODodi_VAZ::CalculateBathtubDualDirac>(index, channel, need(x), need(ber)) ? 1
                                                                                             : 0;
}

BERTKIT_API int APICalculateVerticalBathtubDualDirac(unsigned char index, int channel, double* x,
                                                     double* ber) {
  return forward<&DODodi_VAZ::CalculateVerticalBathtubDualDirac>(index, channel, need(x), need(ber))
             ? 1
             : 0;
}

BERTKIT_API int APICalculateJitter(unsigned char index, int channel, double ber, double* jitter) {
  // Unlike the dual-Dirac exports, this one returns the operation's result unchanged, so callers
  // should not count on just 0 or 1.
  return forward<&DODodi_VAZ::CalculateJitter>(index, channel, ber, need(jitter));
}

BERTKIT_API int APICalculateVerticalJitter(unsigned char index, int channel, double ber,
                                           double* closure) {
  return forward<&DODodi_VAZ::CalculateVerticalJitter>(index, channel, ber, need(closure));
}

// The read-outs report 1 whatever the model holds; a bad index, pointer or channel is
// still refused.
BERTKIT_API int APIReadRJDJ(unsigned char index, int channel, double* dj, double* rj) {
  // DJ comes before RJ in the arguments although the name has them the other way round. Both are
  // double pointers, so a swap would compile unnoticed.
  return forward<&DODodi_VAZ::ReadRJDJ>(index, channel, need(dj), need(rj)) != 0 ? 1 : 0;
}

BERTKIT_API int APIReadVerticalRJDJ(unsigned char index, int channel, double* dj, double* rj) {
  return forward<&DODodi_VAZ::ReadVerticalRJDJ>(index, channel, need(dj), need(rj)) != 0 ? 1 : 0;
}

BERTKIT_API int APICalculateDeep_EyeWidth(unsigned char index, int channel, double ber,
                                          double* width) {
  return forward<&DODodi_VAZ::CalculateDeep_EyeWidth>(index, channel, ber, need(width));
}

BERTKIT_API int APICalculateDeep_eyeHeight(unsigned char index, int channel, double ber,
                                           double* height) {
  return forward<&DODodi_VAZ::CalculateDeep_eyeHeight>(index, channel, ber, need(height));
}

}  // extern "C"
