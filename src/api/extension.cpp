// Exports of the extension interface: bertkit's own functions beside the instrument's.
// They never go through an instrument call's bookkeeping, so they leave the last-error
// text of the index as the last instrument call left it.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <limits>
#include <string>
#include <vector>

#include "api/device_table.h"
#include "bertkit/bertkit_ext.h"
#include "clocking/line_rate.h"
#include "device/codes_per_ui.h"
#include "device/conversions.h"
#include "measure/dual_dirac.h"
#include "measure/eye_centre.h"
#include "measure/qscale_fit.h"
#include "measure/scan_decode.h"

using namespace bertkit;

extern "C" {

// Adds link settings, error texts, board and revision snapshots, line-rate setting by board
// family, and jitter and eye analysis beside the instrument's own calls. Device functions look the
// index up with device_at and give a fixed failure answer when it is out of range. The fit
// functions fill a bertkit_jitter_fit from caller arrays or from a stored bathtub, and the tj,
// opening and BER functions later work from that struct alone. Functions that start an instrument
// call run begin_call first and so reset the last-error text; the plain getters leave it alone.
BERTKIT_API int bertkit_set_timeout(unsigned char index, int milliseconds) {
  DODodi_VAZ* d = device_at(index);
  // A time-out of 0 is accepted and passed on; a negative one is refused before it reaches the
  // session.
  if (d == nullptr || milliseconds < 0) return 0;
  d->Hw.set_timeout_ms(milliseconds);
  return 1;
}

BERTKIT_API int bertkit_set_trace(unsigned char index, const char* path) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  // The path is handed on as it is, NULL included, so set_trace_path decides what NULL means.
  return d->Hw.set_trace_path(path) ? 1 : 0;
}

BERTKIT_API int bertkit_channel_count(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  // Answering -1 keeps an unknown board apart from a count of 0. The count is given just while the
  // link is open and the board identified.
  if (d == nullptr || !d->Hw.is_open() || !d->Identified) return -1;
  return d->ChannelCount;
}

BERTKIT_API const char* bertkit_last_error(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return "device index outside 0..31";
  // The pointer refers to text held by the session. Copy it before the next instrument call on
  // this index, because begin_call empties the text.
  return d->Hw.last_error();
}

BERTKIT_API double bertkit_line_rate(unsigned char index, int channel) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open() || !d->Identified) return -1.0;
  // The second upper bound keeps the subscript within kChannelSlots even if a board reports more
  // channels than there are slots.
  if (channel < 0 || channel >= d->ChannelCount || channel >= kChannelSlots) return -1.0;
  return d->ChannelLineRate[static_cast<std::size_t>(channel)];
}

// ---- the link: reply lengths and identity ----

BERTKIT_API int bertkit_identified(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  return d != nullptr && d->Hw.is_open() && d->Identified ? 1 : 0;
}

BERTKIT_API int bertkit_reply_lengths(unsigned char index, char* text, int size) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || text == nullptr || size <= 0) return -1;
  char all[192];
  d->Hw.reply_lengths_text(all, sizeof all);
  const std::size_t n = std::strlen(all);
  // The terminating NUL counts towards size: a text of 10 characters needs a size of 11. With a
  // size of 10 the call returns -1 and leaves the buffer untouched rather than cutting the text.
  if (n + 1 > static_cast<std::size_t>(size)) return -1;
  std::memcpy(text, all, n + 1);
  return static_cast<int>(n);
}

BERTKIT_API int bertkit_set_reply_lengths(unsigned char index, const char* text) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  return d->Hw.set_reply_lengths(text) ? 1 : 0;
}

// ---- failure codes, board information, line rate by board family ----

static_assert(static_cast<int>(ErrorCode::kInternal) == BERTKIT_ERROR_INTERNAL);
// The exports cast internal enum values straight to the numbers in the C header, so both sides
// must agree. Inserting an enumerator ahead of one of these stops the build here instead of
// changing what callers see.
static_assert(static_cast<int>(ErrorCode::kNoSuchChannel) == BERTKIT_ERROR_NO_SUCH_CHANNEL);
static_assert(static_cast<int>(ErrorCode::kTimedOut) == BERTKIT_ERROR_TIMED_OUT);
static_assert(static_cast<int>(LineRateFamily::k61Mrv2) == BERTKIT_RATE_61M_REV2);
static_assert(static_cast<int>(LineRateFamily::kGeneric) == BERTKIT_RATE_GENERIC);
static_assert(sizeof(bertkit_board_info::rates_gbps) / sizeof(double) == BERTKIT_BOARD_RATES_MAX);
// fill_board_info copies this list without a bounds check of its own, so this assertion is what
// keeps the copy inside rates_gbps.
static_assert(kEvbShortProfileRates.size() <= BERTKIT_BOARD_RATES_MAX);
static_assert(sizeof(bertkit_revisions::values) / sizeof(bertkit_revision_value) == BERTKIT_REVISION_VALUES_MAX);

namespace {

// One bit per target, starting at bit 0: four targets, for example, would give (1 << 4) - 1 = 15.
constexpr unsigned kEveryTarget = (1u << kTargets) - 1;

// Families are excluded by name, so a newly added family counts as taking a clock source unless it
// is listed here.
bool takes_clock_source(LineRateFamily f) {
  return f != LineRateFamily::kPlanned && f != LineRateFamily::kPair && f != LineRateFamily::kProfile;
}

// Expects info to arrive zeroed. The highest rate and the rate list are written for some boards
// only, and elsewhere the zero is what tells the caller there is no such value. The struct size is
// left for the caller of this function to set.
void fill_board_info(const DODodi_VAZ& d, struct bertkit_board_info& info) {
  const BoardTypeRow& row = d.board();
  info.version = BERTKIT_BOARD_INFO_VERSION;
  info.board_type = d.BoardType;
  // The comparison is by address: a type counts as known when its row is not the shared fallback
  // row. Type 0 is reported as unknown in either case.
  info.known_type = (&row != &other_board_row() && d.BoardType != 0) ? 1 : 0;
  std::snprintf(info.variant, sizeof info.variant, "%s", row.variant);
  info.channel_count = d.ChannelCount;

  info.calibrated_step = row.calibrated_step ? 1 : 0;
  info.phase_columns = row.calibrated_step ? scan::kCalibratedColumns : scan::kStandardColumns;
  info.codes_per_ui = row.calibrated_step ? kCalibratedStepCodesPerUi : kStandardCodesPerUi;
  double step = 0.0;
  // Standard boards take the step from the device object. Calibrated ones are asked for the step
  // of channel 0, and if none is available 0 is reported instead of a leftover value.
  if (!row.calibrated_step) step = d.VerticalStepMv;
  else if (!d.CalibratedVerticalStep(0, &step)) step = 0.0;
  info.vertical_step_mv = step;
  // Entry 0 stands for the whole board here; the struct has no phase step per channel.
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
  // The pair family takes a second rate but has no channel pairs, so the two flags have to be
  // tested separately.
  info.second_rate = (f == LineRateFamily::kPair || f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2) ? 1 : 0;
  info.channel_pairs = (f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2) ? 1 : 0;
  info.planned_clock = f == LineRateFamily::kPlanned ? 1 : 0;
  info.clock_source = takes_clock_source(f) ? 1 : 0;
  // The divider rules' last bands: the 8W's first revision value 1 ends at 16 Gbit/s.
  if (f == LineRateFamily::k8W) info.rate_max_gbps = d.Revisions.Rev8W1 == 1 ? 16.0 : 33.0;
  if (f == LineRateFamily::k61M || f == LineRateFamily::k61Mrv2) info.rate_max_gbps = 33.0;
  // The list of fixed rates applies to revision 1 alone. At other revisions rate_count stays 0,
  // which is not the same as a list of rates that are all refused.
  if (row.evb_short_profile && d.Revisions.EvbRevision == 1) {
    info.rate_count = static_cast<int>(kEvbShortProfileRates.size());
    std::copy(kEvbShortProfileRates.begin(), kEvbShortProfileRates.end(), info.rates_gbps);
  }

  info.qsfp_ports = kEveryTarget;
  // These are masks, not counts: a board with a single SFP cage reports 1u, which is bit 0 alone.
  info.sfp_ports = row.single_sfp_cage ? 1u : kEveryTarget;
  info.xfp_ports = 1u;
}

// Describes one output of a revision check. The value is a pointer to a member, so the list can be
// built without a device and bertkit_revisions reads the number later from whichever device it was
// asked about.
struct RevisionLabel {
  const char* label;
  const char* key;
  int DODodi_VAZ::RevisionFlags::*value;
};

using Flags = DODodi_VAZ::RevisionFlags;

// The check the row names, its export and its outputs in order.
bool revision_labels(RevisionCheck c, const char** check, std::vector<RevisionLabel>* out) {
  // There is no default case, so compilers that warn about unhandled enumerators will point here
  // when one is added. For kNone both outputs are left untouched.
  switch (c) {
    case RevisionCheck::kNone: return false;
    case RevisionCheck::kEvb:
      *check = "APICheck5306EVBRev";
      *out = {{"EVB revision", "evb_revision", &Flags::EvbRevision}};
      return true;
    case RevisionCheck::kJit:
      *check = "APICheck5306Jit_Revision";
      *out = {{"jitter revision", "jitter_revision", &Flags::JitRevision},
              {"jitter revision, minor", "jitter_revision_minor", &Flags::JitRevisionMinor}};
      return true;
    case RevisionCheck::kSundrae:
      *check = "APICheck5306SundraeRev";
      *out = {{"Sundrae revision", "sundrae_revision", &Flags::SundraeRevision}};
      return true;
    case RevisionCheck::kRhx:
      *check = "APICheckRHX_Revision";
      *out = {{"clean-jitter revision", "clean_jitter_revision", &Flags::CleanJitRevision},
              {"channel-3 redirect", "channel3_redirect", &Flags::Ch3RedirectFlag},
              {"revision flag 3", "flag3", &Flags::Rhx3},
              {"revision flag 4", "flag4", &Flags::Rhx4}};
      return true;
    case RevisionCheck::kCleanJit61K:
      *check = "APICheck61K_CleanJitRevision";
      *out = {{"clean-jitter revision", "clean_jitter_revision", &Flags::CleanJitRevision}};
      return true;
    case RevisionCheck::kEqlHv61M:
      *check = "APICheck61M_EQLHVRevision";
      *out = {{"EQL-HV revision", "eql_hv_revision", &Flags::EqlHvRevision}};
      return true;
    // Label and key are the same as for the 61K check, but the number lives in a separate flag,
    // CleanJit2Revision. Reading CleanJitRevision here would report the result of another check.
    case RevisionCheck::kCleanJit61Mrv2:
      *check = "APICheck61Mrv2_CleanJitRevision";
      *out = {{"clean-jitter revision", "clean_jitter_revision", &Flags::CleanJit2Revision}};
      return true;
    case RevisionCheck::k8W:
      *check = "APICheck8WRevision";
      *out = {{"revision bits 0-1", "bits0_1", &Flags::Rev8W1},
              {"revision bit 2", "bit2", &Flags::Rev8W2},
              {"channel-1 mirror", "channel1_mirror", &Flags::Ch1MirrorFlag},
              {"revision bit 7", "bit7", &Flags::Rev8W4}};
      return true;
  }
  return false;
}

}  // namespace

BERTKIT_API enum bertkit_error bertkit_last_error_code(unsigned char index) {
  const DODodi_VAZ* d = device_at(index);
  // With no device there is no session to ask, so a bad index has to be answered here.
  if (d == nullptr) return BERTKIT_ERROR_BAD_ARGUMENT;
  return static_cast<bertkit_error>(d->Hw.last_error_code());
}

BERTKIT_API int bertkit_board_info(unsigned char index, struct bertkit_board_info* info) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open() || !d->Identified || info == nullptr) return 0;
  // The caller sets struct_size before the call. A smaller struct is refused because the copy
  // below would run past its end; a larger one is accepted and has just its leading part filled.
  if (info->struct_size < sizeof(struct bertkit_board_info)) return 0;
  struct bertkit_board_info filled{};
  fill_board_info(*d, filled);
  // The copy overwrites the whole struct, so the caller's size is carried over first; otherwise it
  // would come back as 0.
  filled.struct_size = info->struct_size;
  std::memcpy(info, &filled, sizeof filled);
  return 1;
}

BERTKIT_API int bertkit_revisions(unsigned char index, struct bertkit_revisions* out) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open() || !d->Identified || out == nullptr) return 0;
  if (out->struct_size < sizeof(struct bertkit_revisions)) return 0;
  struct bertkit_revisions filled{};
  filled.struct_size = out->struct_size;
  const char* check = "";
  std::vector<RevisionLabel> labels;
  // A board without a revision check is not a failure: the call still returns 1, with an empty
  // check name and a count of 0.
  if (revision_labels(d->board().revision_check, &check, &labels)) {
    std::snprintf(filled.check, sizeof filled.check, "%s", check);
    for (const RevisionLabel& l : labels) {
      // Stops at the array's capacity, so a longer list is cut short instead of writing past
      // values.
      if (filled.count == BERTKIT_REVISION_VALUES_MAX) break;
      struct bertkit_revision_value& v = filled.values[filled.count++];
      std::snprintf(v.label, sizeof v.label, "%s", l.label);
      std::snprintf(v.key, sizeof v.key, "%s", l.key);
      v.value = d->Revisions.*l.value;
    }
  }
  std::memcpy(out, &filled, sizeof filled);
  return 1;
}

BERTKIT_API int bertkit_set_line_rate(unsigned char index, int channel_or_pair, double rate_gbps,
                                      double second_rate, int clock_source, double ppm) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr) return 0;
  // The closed link is handled before the forwarder so that LastFamilyCall can be cleared. Without
  // that, bertkit_line_rate_call would still name the export used by an earlier, unrelated call.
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
  // The text belongs to the device object and the pointer stays good just until LastFamilyCall
  // changes, so copy it before setting a line rate again.
  return d->LineRate.LastFamilyCall.c_str();
}

// Two steps are needed because # does not expand its argument. Using BERTKIT_TEXT_ directly on
// BERTKIT_VERSION_MAJOR would give that name as text instead of its number.
#define BERTKIT_TEXT_(x) #x
#define BERTKIT_TEXT(x) BERTKIT_TEXT_(x)
BERTKIT_API const char* bertkit_version(void) {
  return BERTKIT_TEXT(BERTKIT_VERSION_MAJOR) "." BERTKIT_TEXT(BERTKIT_VERSION_MINOR) "." BERTKIT_TEXT(
      BERTKIT_VERSION_PATCH);
}

}  // extern "C"

// ---- Jitter analysis: the Q-scale fit, the raw bathtub ----
namespace {

constexpr double kNoValue = std::numeric_limits<double>::quiet_NaN();
// These are the values of the method field. The functions that read a fit back use them to pick
// the model and refuse any other value.
constexpr int kQScale = 1, kDualDirac = 2;

// Counts, flags and the reason become zero or empty, while the listed numbers become NaN so that
// an unset result cannot pass for a measured 0. A double added to the struct must be added to this
// list too.
void clear_fit(bertkit_jitter_fit* out, int method) {
  std::memset(out, 0, sizeof *out);
  out->method = method;
  double* values[] = {&out->rj,        &out->rj_ci,       &out->rj_left,   &out->rj_left_ci,
                      &out->rj_right,  &out->rj_right_ci, &out->dj,        &out->dj_ci,
                      &out->rho,       &out->rho_ci,      &out->floor,     &out->floor_ci,
                      &out->left_edge, &out->right_edge,  &out->period,    &out->ber_limit,
                      &out->deepest_ber, &out->deviance};
  for (double* v : values) *v = kNoValue;
  for (double& c : out->covariance) c = kNoValue;
}

void set_reason(bertkit_jitter_fit* out, const std::string& text) {
  // A reason longer than the field is cut, and the text stays NUL-terminated.
  std::snprintf(out->reason, sizeof out->reason, "%s", text.c_str());
}

// Copies a Q-scale fit into the caller's result; its return value is the fit's.
int fill_fit(const QScaleFit& f, double asked_limit, bertkit_jitter_fit* out) {
  clear_fit(out, kQScale);
  // A refused fit leaves NaN values and a reason, so out is completely filled even when 0 is
  // returned.
  if (!f.ok()) {
    set_reason(out, f.reason());
    return 0;
  }
  auto put = [](Estimate e, double* v, double* ci) {
    *v = e.value;
    *ci = e.ci95();
  };
  put(f.Rj(), &out->rj, &out->rj_ci);
  put(f.RjLeft(), &out->rj_left, &out->rj_left_ci);
  put(f.RjRight(), &out->rj_right, &out->rj_right_ci);
  put(f.Dj(), &out->dj, &out->dj_ci);
  put(f.Rho(), &out->rho, &out->rho_ci);
  put(f.Floor(), &out->floor, &out->floor_ci);
  out->left_edge = f.MuLeft().value;
  out->right_edge = f.MuRight().value;
  out->period = f.period();
  out->ber_limit = f.limit_used();
  // The lower of the two sides' deepest BER is reported, so it may have been reached on one side
  // only.
  out->deepest_ber = std::min(f.deepest_left(), f.deepest_right());
  out->left_points = f.left_points();
  out->right_points = f.right_points();
  out->fitted_points = f.fitted_points();
  out->degrees_of_freedom = f.degrees_of_freedom();
  out->deviance = f.deviance();
  std::copy(f.covariance().begin(), f.covariance().end(), out->covariance);
  if (f.floor_fitted()) out->flags |= BERTKIT_FIT_FLOOR;
  // The relative margin of 1e-9 absorbs rounding. With 0.01 asked, a used limit of 0.02 sets the
  // flag, while a difference in the last digits does not.
  if (f.limit_used() > asked_limit * (1.0 + 1e-9)) out->flags |= BERTKIT_FIT_LIMIT_RAISED;
  // This is a warning, not a refusal: the function still returns 1. A filled reason therefore does
  // not by itself mean that the fit failed.
  if (f.not_dual_dirac()) {
    out->flags |= BERTKIT_FIT_NOT_DUAL_DIRAC;
    set_reason(out, "DJ is not dual-Dirac: rho " + std::to_string(f.Rho().value) +
                        " is far below 0.5 (ISI or sinusoidal jitter)");
  }
  return 1;
}

// Rebuilds the model from the public struct, so no hidden state ties a fit to the call that made
// it. It uses the left and right RJ, not the combined rj, and needs the covariance and the floor
// flag kept unchanged.
QScaleFit restored(const bertkit_jitter_fit* fit) {
  return QScaleFit::Restore(fit->left_edge, fit->rj_left, fit->right_edge, fit->rj_right,
                            fit->rho, fit->floor, (fit->flags & BERTKIT_FIT_FLOOR) != 0,
                            fit->period, fit->covariance);
}

QScaleOptions options_for(double ber_limit) {
  QScaleOptions o;
  // Zero, a negative number or NaN leaves the default limit in place; callers reject the invalid
  // ones themselves.
  if (ber_limit > 0.0) o.ber_limit = ber_limit;
  return o;
}

}  // namespace

extern "C" {

BERTKIT_API int bertkit_qscale_fit(const double* x, const double* ber, const double* bits, int n,
                                   double period, double ber_limit, bertkit_jitter_fit* out) {
  if (out == nullptr) return 0;
  QScaleOptions o = options_for(ber_limit);
  o.period = period;
  // Written as a negated comparison so that NaN is refused along with negative limits.
  if (!(ber_limit >= 0.0) || ber_limit >= 1.0) {
    clear_fit(out, kQScale);
    set_reason(out, "the BER limit must be 0 (the default) or lie between 0 and 1");
    return 0;
  }
  QScaleFit f;
  // An exception must not leave through the C interface, so it becomes a refusal whose text ends
  // up in the reason field.
  try {
    f.Fit(x, ber, bits, n, o);
  } catch (const std::exception& e) {
    f.Refuse(std::string("internal failure: ") + e.what());
  }
  // Passes the limit from the options, not the raw argument. A raw 0 would make the default limit
  // look raised.
  return fill_fit(f, o.ber_limit, out);
}

BERTKIT_API int bertkit_dual_dirac_fit(const double* x, const double* ber, int n,
                                       double line_rate_gbps, int vertical,
                                       bertkit_jitter_fit* out) {
  if (out == nullptr) return 0;
  clear_fit(out, kDualDirac);
  if (x == nullptr || ber == nullptr || n < 1 || n > DualDirac::kCurveCapacity) {
    set_reason(out, "a curve of 1 to 1024 points is needed");
    return 0;
  }
  // A vertical fit skips this test, so its line rate may be anything, 0 included.
  if (!vertical && !(line_rate_gbps > 0.0 && std::isfinite(line_rate_gbps))) {
    set_reason(out, "a horizontal fit needs a line rate above 0");
    return 0;
  }
  // The model is given arrays of full capacity, padded with zeros after the n points, and works on
  // these copies instead of the caller's const data.
  std::vector<double> xs(DualDirac::kCurveCapacity, 0.0), bs(DualDirac::kCurveCapacity, 0.0);
  std::copy(x, x + n, xs.begin());
  std::copy(ber, ber + n, bs.begin());
  DualDirac model;
  bool fitted = false;
  // An exception leaves fitted false, so it is reported with the same general reason as a curve
  // the model refuses.
  try {
    fitted = model.Fit(vertical != 0, line_rate_gbps, n, xs.data(), bs.data());
  } catch (const std::exception&) {
  }
  if (!fitted) {
    set_reason(out, "the dual-Dirac fit refused the curve (no single error-free run, a tail "
                    "with fewer than two points between 1e-7 and 0.03, or one that does not "
                    "reach 1e-3)");
    return 0;
  }
  // This model supplies RJ, DJ and a period and nothing else here, so the confidence intervals and
  // the side-by-side values remain NaN.
  out->rj = model.Rj();
  out->dj = model.Dj();
  // The period is the model's span for a vertical fit and its normaliser for a horizontal one;
  // bertkit_fit_opening subtracts TJ from it.
  out->period = vertical ? model.Span() : model.Normaliser();
  return 1;
}

BERTKIT_API int bertkit_fit_tj(const bertkit_jitter_fit* fit, double ber, double* tj, double* ci95) {
  if (tj == nullptr) return 0;
  *tj = kNoValue;
  // The interval is optional. It is set to NaN first, and the dual-Dirac path leaves it so because
  // it has no uncertainty to offer.
  if (ci95 != nullptr) *ci95 = kNoValue;
  if (fit == nullptr || !(ber > 0.0)) return 0;
  if (fit->method == kDualDirac) {
    // The dual-Dirac model's own answer: alpha interpolated in BER between its table's rows.
    if (!std::isfinite(fit->dj) || !std::isfinite(fit->rj) || ber > 1e-3) return 0;
    const auto& table = DualDirac::StandardAlphaTable();
    // The table runs from the highest BER down to the lowest, so back() is the deepest row the
    // model can answer for.
    double alpha = table.back().second;
    if (ber >= table.back().first) {
      for (std::size_t k = 1; k < table.size(); ++k) {
        const auto& hi = table[k - 1];
        const auto& lo = table[k];
        if (ber <= hi.first && ber >= lo.first) {
          // Linear in BER itself, not in its logarithm. With rows of alpha 6 at 1e-3 and 7 at
          // 1e-4, for illustration, a BER of 5.5e-4 lies halfway and gives 7 + (6 - 7) * 0.5 =
          // 6.5.
          alpha = lo.second + (hi.second - lo.second) * (ber - lo.first) / (hi.first - lo.first);
          break;
        }
      }
      if (ber == table.front().first) alpha = table.front().second;
    } else {
      return 0;  // below the table: the model says nothing
    }
    *tj = fit->dj + alpha * fit->rj;
    return 1;
  }
  // A struct that was merely zeroed has method 0 and is refused here.
  if (fit->method != kQScale) return 0;
  Estimate e;
  if (!restored(fit).Tj(ber, &e)) return 0;
  *tj = e.value;
  if (ci95 != nullptr) *ci95 = e.ci95();
  return 1;
}

BERTKIT_API int bertkit_fit_opening(const bertkit_jitter_fit* fit, double ber, double* opening,
                                    double* ci95) {
  if (opening == nullptr) return 0;
  *opening = kNoValue;
  if (ci95 != nullptr) *ci95 = kNoValue;
  if (fit == nullptr) return 0;
  // The opening is the period less TJ, held at 0 once the eye is closed: a period of 40 with a TJ
  // of 19 gives 21, and a TJ of 45 gives 0. A NaN period fails the test and falls through to the
  // refusal below.
  if (fit->method == kDualDirac && fit->period > 0.0) {
    double tj = 0.0;
    if (!bertkit_fit_tj(fit, ber, &tj, nullptr)) return 0;
    *opening = std::max(0.0, fit->period - tj);
    return 1;
  }
  if (fit->method != kQScale) return 0;
  Estimate e;
  if (!restored(fit).Opening(ber, &e)) return 0;
  *opening = e.value;
  if (ci95 != nullptr) *ci95 = e.ci95();
  return 1;
}

BERTKIT_API double bertkit_fit_ber_at(const bertkit_jitter_fit* fit, double x) {
  // Just the Q-scale model can be evaluated at a position, so a dual-Dirac fit gives NaN.
  if (fit == nullptr || fit->method != kQScale) return kNoValue;
  return restored(fit).BerAt(x);
}

BERTKIT_API int bertkit_raw_bathtub(unsigned char index, int channel, int* codes, double* x,
                                    double* ber, double* bits, int capacity) {
  const DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return -1;
  // Reads through a const device without begin_call, so the last-error text is kept. Pointers and
  // capacity are passed on unchecked by this function.
  return d->RawBathtub(channel, codes, x, ber, bits, capacity);
}

BERTKIT_API int bertkit_fit_stored_bathtub(unsigned char index, int channel, int vertical,
                                           double ber_limit, bertkit_jitter_fit* out) {
  if (out == nullptr) return 0;
  const DODodi_VAZ* d = device_at(index);
  QScaleFit f;
  // An index beyond the table and a closed link share one reason text, since neither can provide a
  // stored curve.
  if (d == nullptr || !d->Hw.is_open()) {
    f.Refuse("device index " + std::to_string(index) + " is not connected");
  } else if (!(ber_limit >= 0.0) || ber_limit >= 1.0) {
    f.Refuse("the BER limit must be 0 (the default) or lie between 0 and 1");
  } else {
    try {
      d->FitStoredBathtub(channel, vertical != 0, options_for(ber_limit), &f);
    } catch (const std::exception& e) {
      f.Refuse(std::string("internal failure: ") + e.what());
    }
  }
  // options_for turns a limit of 0 into the default, so the raised-limit flag is judged against
  // the limit really asked for.
  return fill_fit(f, options_for(ber_limit).ber_limit, out);
}

BERTKIT_API int bertkit_eye_centre_analysis(unsigned char index, int channel, const int* offsets,
                                            int n_offsets, const int* phases, int n_phases,
                                            double ber, int place, bertkit_eye_centre* centre,
                                            bertkit_eye_contour* contours) {
  if (centre == nullptr) return 0;
  std::memset(centre, 0, sizeof *centre);
  // When given, contours must have room for four entries. They are zeroed up front, so a failed
  // analysis leaves them with no points.
  if (contours != nullptr) std::memset(contours, 0, 4 * sizeof *contours);
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) {
    std::snprintf(centre->reason, sizeof centre->reason, "device index %u is not connected",
                  static_cast<unsigned>(index));
    return 0;
  }
  d->Hw.begin_call();
  EyeAnalysis a;
  bool ok = false;
  try {
    // A BER of exactly 0 selects 1e-12; other values go to the analysis as given.
    ok = d->AnalyseEyeCentre(channel, offsets, n_offsets, phases, n_phases,
                             ber == 0.0 ? 1e-12 : ber, place != 0, &a);
  } catch (const std::exception& e) {
    a.reason = std::string("internal failure: ") + e.what();
  }
  // Counted before the result is tested, so a failed analysis still tells the caller how many cuts
  // of each direction it obtained.
  for (const EyeCut& c : a.cuts) (c.vertical ? centre->vertical_cuts : centre->horizontal_cuts)++;
  if (!ok) {
    std::snprintf(centre->reason, sizeof centre->reason, "%s", a.reason.c_str());
    return 0;
  }
  // The centre is reported twice: as codes for the instrument and, below, in picoseconds and
  // millivolts.
  centre->phase_code = a.phase_code;
  centre->offset_code = a.offset_code;
  centre->phase_ps = a.centre.x;
  centre->offset_mv = a.centre.y;
  centre->ber = a.centre.ber;
  centre->width_ps = a.centre.width;
  centre->height_mv = a.centre.height;
  centre->ber_at_centre = a.centre.ber_at_centre;
  centre->placed = a.placed ? 1 : 0;
  if (contours != nullptr) {
    const double bers[4] = {1e-6, 1e-9, 1e-12, 1e-15};
    for (int k = 0; k < 4; ++k) {
      bertkit_eye_contour& c = contours[k];
      c.ber = bers[k];
      // Each contour is built from the same cuts around the centre just found, so the four levels
      // need no further measurement.
      for (const ContourPoint& p : EyeContour(a.cuts, bers[k], a.centre.x, a.centre.y)) {
        // An entry holds 64 points; further ones are dropped without a sign in the result.
        if (c.points >= 64) break;
        c.x_ps[c.points] = p.x;
        c.y_mv[c.points] = p.y;
        c.extrapolated[c.points] = p.extrapolated ? 1 : 0;
        ++c.points;
      }
    }
  }
  return 1;
}

BERTKIT_API int bertkit_sampling_point(unsigned char index, int channel, int* phase, int* offset,
                                       int* bathtub_offset) {
  // These refusals come before begin_call and so leave the last-error text as it was; a failure in
  // the read below starts from an empty text.
  if (phase == nullptr || offset == nullptr || bathtub_offset == nullptr) return 0;
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return 0;
  d->Hw.begin_call();
  return d->ReadSamplingPoint(channel, phase, offset, bathtub_offset) ? 1 : 0;
}

BERTKIT_API int bertkit_restore_sampling_point(unsigned char index, int channel, int phase,
                                               int offset, int bathtub_offset) {
  DODodi_VAZ* d = device_at(index);
  if (d == nullptr || !d->Hw.is_open()) return 0;
  d->Hw.begin_call();
  // Takes the three values in the order bertkit_sampling_point returns them, so a caller can read
  // the point, move it and then put it back. All are plain integers, and a swapped pair would go
  // unnoticed.
  return d->WriteSamplingPoint(channel, phase, offset, bathtub_offset) ? 1 : 0;
}
}  // extern "C"
// ---- end of jitter analysis ----
