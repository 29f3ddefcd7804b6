// PAM4 level histogram and signal-to-noise ratio.
#include <cmath>

#include "device/channel_rule.h"
#include "device/device.h"
#include "device/registers.h"
#include "measure/result_files.h"

namespace bertkit {
namespace {
using namespace reg::measure;
}  // namespace

// Both arrays are filled even when the block read fails, so only a return of 1 vouches for them. A
// failed file write also returns 0.
int DODodi_VAZ::GetPam4Histogram(int channel, double* levels, double* counts) {
  if (!in_targets(channel)) return 0;
  const int t = ChannelMap[static_cast<std::size_t>(channel)];
  if (!in_targets(t)) return 0;
  uint8_t* reply = Eye.HistogramReply.data();
  const bool read = Hw.ReadScanBlock(static_cast<uint8_t>(t), reply);
  for (int k = 0; k < kHistogramBins; ++k) {
    counts[k] = static_cast<int32_t>(scan::u32_le(reply + 4 * k));
    // Bins are 1/16 apart starting at -5: bin 0 is -5.0 and bin 80 is 0.0.
    levels[k] = k / 16.0 - 5.0;
  }
  if (!read) return 0;
  if (SaveBathtubFiles) {
    const double* columns[] = {levels, counts};
    if (!results::write_result(BathtubDirectory, results::kHistogramPrefix, t, columns, 2,
                               kHistogramBins))
      return 0;
  }
  return 1;
}

// The register is either logarithmic, where 100 gives 37.1 - 20 = 17.1, or in tenths, where 215
// gives 21.5. A logarithmic reading of 0 yields infinity.
int DODodi_VAZ::GetPam4SignalToNoiseRatio(int channel, double* snr) {
  if (!in_targets(channel)) return 0;
  uint16_t v = 0;
  const bool ok = ReadReg(static_cast<uint16_t>(channel), kSignalToNoise, &v);
  *snr = board().log_snr ? 37.1 - 10.0 * std::log10(static_cast<double>(v)) : v / 10.0;
  return ok ? 1 : 0;
}

}  // namespace bertkit
