// Exports of the extension interface: bertkit's own functions beside the instrument's.
// They never go through an instrument call's bookkeeping, so they leave the last-error
// text of the index as the last instrument call left it.
#include <algorithm>
#include <cstring>

#include "api/device_table.h"
#include "bertkit/bertkit_ext.h"
#include "clocking/line_rate.h"
#include "measure/scan_decode.h"

using namespace bertkit;

extern "C" {

BERTKIT_API int bertkit_set_timeout(unsigned char index, int milliseconds) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr || milliseconds < 0) return 0;
  d->Hw.set_timeout_ms(milliseconds);
  return 1;
}

BERTKIT_API int bertkit_set_trace(unsigned char index, const char* path) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  return d->Hw.set_trace_path(path) ? 1 : 0;
}

BERTKIT_API int bertkit_channel_count(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return -1;
  return d->ChannelCount;
}

BERTKIT_API const char* bertkit_last_error(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return "device index outside 0..31";
  return d->Hw.last_error();
}

BERTKIT_API double bertkit_line_rate(unsigned char index, int channel) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return -1.0;
  if (channel < 0 || channel >= d->ChannelCount || channel >= kChannelSlots) return -1.0;
  return d->ChannelLineRate[static_cast<std::size_t>(channel)];
}

// ---- failure codes, board information, line rate by board family ----

static_assert(static_cast<int>(ErrorCode::kInternal) == BERTKIT_ERROR_INTERNAL);
static_assert(static_cast<int>(ErrorCode::kNoSuchChannel) == BERTKIT_ERROR_NO_SUCH_CHANNEL);
static_assert(static_cast<int>(ErrorCode::kTimedOut) == BERTKIT_ERROR_TIMED_OUT);
static_assert(static_cast<int>(LineRateFamily::k61Mrv2) == BERTKIT_RATE_61M_REV2);
static_assert(static_cast<int>(LineRateFamily::kGeneric) == BERTKIT_RATE_GENERIC);
static_assert(sizeof(bertkit_board_info::rates_gbps) / sizeof(double) == BERTKIT_BOARD_RATES_MAX);
static_assert(kEvbShortProfileRates.size() <= BERTKIT_BOARD_RATES_MAX);

namespace {

constexpr int kStandardCodesPerUi = 129, kCalibratedCodesPerUi = 65;
constexpr unsigned kEveryTarget = (1u << kTargets) - 1;

bool takes_clock_source(LineRateFamily f) {
  return f != LineRateFamily::kPlanned && f != LineRateFamily::kPair && f != LineRateFamily::kProfile;
}

void fill_board_info(const DODodi_VAZ& d, struct bertkit_board_info& info) {
  const BoardTypeRow& row = d.board();
  info.version = BERTKIT_BOARD_INFO_VERSION;
  info.board_type = d.BoardType;
  info.known_type = (&row != &other_board_row() && d.BoardType != 0) ? 1 : 0;
  std::snprintf(info.variant, sizeof info.variant, "%s", row.variant);
  info.channel_count = d.ChannelCount;

  info.calibrated_step = row.calibrated_step ? 1 : 0;
  info.phase_columns = row.calibrated_step ? scan::kCalibratedColumns : scan::kStandardColumns;
  info.codes_per_ui = row.calibrated_step ? kCalibratedCodesPerUi : kStandardCodesPerUi;
  double step = 0.0;
  if (!row.calibrated_step) step = d.VerticalStepMv;
  else if (!d.CalibratedVerticalStep(0, &step)) step = 0.0;
  info.vertical_step_mv = step;
  info.phase_step_ps = d.PhaseStepPs[0];

  info.per_channel_gate = row.per_channel_gate ? 1 : 0;
  info.emphasis_min = row.wide_emphasis ? -1000 : 0;
  info.emphasis_max = row.wide_emphasis ? 1000 : 100;
  info.main_tap_min = 0;
  info.main_tap_max = 65535;
  info.main_tap_register = row.main_tap_554 ? 554 : 552;
  info.output_driver = row.output_driver ? 1 : 0;

  const LineRateFamily f = row.rate_family;
  info.rate_family = static_cast<int>(f);
  info.second_rate = (f == LineRateFamily::kPair || f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2) ? 1 : 0;
  info.channel_pairs = (f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2) ? 1 : 0;
  info.planned_clock = f == LineRateFamily::kPlanned ? 1 : 0;
  info.clock_source = takes_clock_source(f) ? 1 : 0;
  // The divider rules' last bands: the 8W's first revision value 1 ends at 16 Gbit/s.
  if (f == LineRateFamily::k8W) info.rate_max_gbps = d.Revisions.Rev8W1 == 1 ? 16.0 : 33.0;
  if (f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2) info.rate_max_gbps = 33.0;
  if (row.evb_short_profile && d.Revisions.EvbRevision == 1) {
    info.rate_count = static_cast<int>(kEvbShortProfileRates.size());
    std::copy(kEvbShortProfileRates.begin(), kEvbShortProfileRates.end(), info.rates_gbps);
  }

  info.qsfp_ports = kEveryTarget;
  info.sfp_ports = row.single_sfp_cage ? 1u : kEveryTarget;
  info.xfp_ports = 1u;
}

}  // namespace

BERTKIT_API enum bertkit_error bertkit_last_error_code(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return BERTKIT_ERROR_BAD_ARGUMENT;
  return static_cast<bertkit_error>(d->Hw.last_error_code());
}

BERTKIT_API int bertkit_board_info(unsigned char index, struct bertkit_board_info* info) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open() || info == nullptr) return 0;
  if (info->struct_size < sizeof(struct bertkit_board_info)) return 0;
  struct bertkit_board_info filled{};
  fill_board_info(*d, filled);
  filled.struct_size = info->struct_size;
  std::memcpy(info, &filled, sizeof filled);
  return 1;
}

BERTKIT_API int bertkit_set_line_rate(unsigned char index, int channel_or_pair, double rate_gbps,
                                      double second_rate, int clock_source, double ppm) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  if (!d->Hw.is_open()) {
    d->Hw.begin_call();
    d->LineRate.LastFamilyCall.clear();
    d->Hw.set_error(ErrorCode::kNotConnected, "not connected");
    return 0;
  }
  return forward<&DODodi_VAZ::SetLineRateForBoard>(index, channel_or_pair, rate_gbps, second_rate, clock_source,
                                                   ppm);
}

BERTKIT_API const char* bertkit_line_rate_call(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return "";
  return d->LineRate.LastFamilyCall.c_str();
}

#define BERTKIT_TEXT_(x) #x
#define BERTKIT_TEXT(x) BERTKIT_TEXT_(x)
BERTKIT_API const char* bertkit_version(void) {
  return BERTKIT_TEXT(BERTKIT_VERSION_MAJOR) "." BERTKIT_TEXT(BERTKIT_VERSION_MINOR) "." BERTKIT_TEXT(
      BERTKIT_VERSION_PATCH);
}

}  // extern "C"
