// Exports of the extension interface: the confidence of a BER count (pure arithmetic, no
// device). The rule is written out in measure/ber_confidence.h.
#include "bertkit/bertkit_ext.h"
#include "measure/ber_confidence.h"

namespace c = bertkit::confidence;

extern "C" {

BERTKIT_API double bertkit_ber_upper_bound(double errors, double bits, double confidence) {
  return c::upper_ber(errors, bits, confidence);
}

BERTKIT_API double bertkit_ber_lower_bound(double errors, double bits, double confidence) {
  return c::lower_ber(errors, bits, confidence);
}

BERTKIT_API double bertkit_ber_bits_needed(double limit, double confidence, double errors) {
  return c::bits_needed(limit, confidence, errors);
}

BERTKIT_API int bertkit_ber_verdict(double errors, double bits, double limit, double confidence) {
  return static_cast<int>(c::verdict(errors, bits, limit, confidence));
}

}  // extern "C"
