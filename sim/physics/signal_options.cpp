/*
 * Turns the text of the signal options into impairment values on the simulated links.
 * add_signal_options binds the options to a SignalOptions that keeps the raw strings,
 * check_signal_options parses them and throws on the first bad one, and apply_signal_options
 * parses them again and writes the results into the link and scan models. Both passes share the
 * same parsers and the same table, so what the check accepts is what gets applied. The check has
 * to run first, because the apply step skips text it cannot parse without reporting it.
 */
#include "sim/physics/signal_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "sim/physics/link_state.h"
#include "sim/options.h"
#include "sim/physics/scan_model.h"

namespace bertsim {
namespace {

// Pairs an option's list of texts with the impairment field it sets, through member pointers.
// Check and apply both loop over this table, so a new plain per-channel option needs a row here
// and its registration in add_signal_options.
struct PerChannel {
  const char* option;
  const char* unit;
  const std::vector<std::string> SignalOptions::*texts;
  double IntrinsicImpairment::*field;
};

constexpr PerChannel kPerChannel[] = {
    {"--rj", "PS", &SignalOptions::rj, &IntrinsicImpairment::rj_ps},
    {"--dj", "PS", &SignalOptions::dj, &IntrinsicImpairment::dj_ps},
    {"--noise", "MV", &SignalOptions::noise, &IntrinsicImpairment::noise_mv},
    {"--amplitude", "MV", &SignalOptions::amplitude, &IntrinsicImpairment::amplitude_mv},
    {"--channel-loss", "DB", &SignalOptions::channel_loss, &IntrinsicImpairment::channel_loss_db},
    {"--dcd", "PS", &SignalOptions::dcd, &IntrinsicImpairment::dcd_ps},
};

// The whole text must be one finite number: trailing characters fail through *end, and an
// out-of-range value such as 1e999 fails through errno, which is why errno is cleared first. *out
// is written only on success.
bool parse_double(const std::string& text, double* out) {
  if (text.empty() || text[0] == ' ') return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || *end != '\0' || !std::isfinite(v)) return false;
  *out = v;
  return true;
}

// The first character must be a digit because strtoull accepts a minus sign and wraps, so "-1"
// would become 18446744073709551615. *out is also written on failure, so use it only after a true
// result.
bool parse_seed(const std::string& text, unsigned long long* out) {
  if (text.empty() || text[0] < '0' || text[0] > '9') return false;
  char* end = nullptr;
  errno = 0;
  *out = std::strtoull(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0';
}

}  // namespace

// Without '=' the channel stays -1, meaning every channel. "3=0.8" gives channel 3 and value 0.8,
// while "-1=5" is refused, so the text cannot spell the broadcast marker itself.
bool parse_channel_value(const std::string& text, ChannelValue* out) {
  ChannelValue r;
  std::string number = text;
  const auto eq = text.find('=');
  if (eq != std::string::npos) {
    const std::string ch = text.substr(0, eq);
    char* end = nullptr;
    const long n = std::strtol(ch.c_str(), &end, 10);
    // strtol on an empty string leaves end at the terminator, which looks like a full parse, so
    // emptiness is tested separately. The same holds for the number below.
    if (ch.empty() || *end != '\0' || n < 0 || n >= kTargets) return false;
    r.channel = static_cast<int>(n);
    number = text.substr(eq + 1);
  }
  char* end = nullptr;
  r.value = std::strtod(number.c_str(), &end);
  if (number.empty() || *end != '\0' || !std::isfinite(r.value) || r.value < 0.0) return false;
  *out = r;
  return true;
}

// Splits at the first '@' and hands the left half, channel prefix included, to
// parse_channel_value: "2=5@1e6" is 5 ps at 1 MHz on channel 2. Both outputs are written only when
// both halves are valid.
bool parse_periodic_jitter(const std::string& text, ChannelValue* pp_ps, double* hz) {
  const auto at = text.find('@');
  if (at == std::string::npos) return false;
  ChannelValue v;
  double f = 0.0;
  if (!parse_channel_value(text.substr(0, at), &v) || !parse_double(text.substr(at + 1), &f) || f < 0.0)
    return false;
  *pp_ps = v;
  *hz = f;
  return true;
}

bool parse_pam4_levels(const std::string& text, int* channel, std::array<double, 4>* levels) {
  int ch = -1;
  std::string list = text;
  const auto eq = text.find('=');
  if (eq != std::string::npos) {
    ChannelValue v;
    // Appending "=0" turns the bare prefix into a complete channel value, so the channel range
    // rule stays in one place: "3" is checked as "3=0".
    if (!parse_channel_value(text.substr(0, eq) + "=0", &v)) return false;
    ch = v.channel;
    list = text.substr(eq + 1);
  }
  std::array<double, 4> l{};
  std::size_t from = 0;
  for (int k = 0; k < 4; ++k) {
    const auto comma = list.find(',', from);
    // The first three numbers must be followed by a comma and the fourth must not, which enforces
    // exactly four fields.
    if ((k < 3) != (comma != std::string::npos)) return false;
    if (!parse_double(list.substr(from, k < 3 ? comma - from : std::string::npos), &l[static_cast<std::size_t>(k)]))
      return false;
    if (k > 0 && !(l[static_cast<std::size_t>(k)] > l[static_cast<std::size_t>(k - 1)])) return false;
    // After the fourth number comma is npos and this sum wraps to 0, but the loop ends before from
    // is read again.
    from = comma + 1;
  }
  const double span = l[3] - l[0];
  // Two finite ends can still be too far apart for a double, so the span is tested for overflow
  // before it becomes a divisor.
  if (!std::isfinite(span) || !(span > 0.0)) return false;
  std::array<double, 4> out{};
  // Maps the levels linearly onto -1..+1: 0,1.2,2.2,3 becomes -1, -0.2, 0.467, 1.
  for (int k = 0; k < 4; ++k) out[static_cast<std::size_t>(k)] = -1.0 + 2.0 * (l[static_cast<std::size_t>(k)] - l[0]) / span;
  // Pins the outer levels to exact values so that rounding in the division cannot leave them
  // slightly off.
  out[0] = -1.0, out[3] = 1.0;
  *channel = ch;
  *levels = out;
  return true;
}

// CLI11 keeps references to the members of o, so o must outlive the parsing of the command line.
// Values are bound as strings, which leaves range checks and error wording to
// check_signal_options.
void add_signal_options(CLI::App* app, SignalOptions& o) {
  app->add_flag("--ideal", o.ideal,
                "the ideal model: a rectangular eye whose every answer is a closed form of "
                "RJ, DJ, noise and amplitude (no channel, equalisers or pattern); default: "
                "the physical link");
  app->add_option("--channel-loss", o.channel_loss,
                  "channel loss at the Nyquist frequency, dB: [CH=]DB (default 4: the eye is "
                  "open with the receiver's defaults, CTLE 0 and DFE off)");
  app->add_option("--dcd", o.dcd, "duty-cycle distortion, ps: [CH=]PS (default 0)");
  app->add_option("--pj", o.pj,
                  "periodic jitter of the link, peak-to-peak at a frequency: [CH=]PS@HZ "
                  "(the CDR tracks it like SJ); repeatable");
  app->add_option("--pam4-levels", o.pam4_levels,
                  "the four PAM4 levels of a receiver in PAM4 mode, rising: [CH=]L0,L1,L2,L3 "
                  "(any scale: L0 and L3 are the outer levels; default 0,1,2,3, equally "
                  "spaced; 0,1.2,2.2,3 raises both inner levels, moving the middle eye up); "
                  "repeatable");
  app->add_option("--rj", o.rj,
                  "random jitter of every link (PS) or of one receiver's (CH=PS), ps rms "
                  "(default 0.5); repeatable");
  app->add_option("--dj", o.dj,
                  "deterministic jitter, dual-Dirac separation in ps: [CH=]PS (default 4)");
  app->add_option("--noise", o.noise, "vertical noise, mV rms: [CH=]MV (default 4)");
  app->add_option("--amplitude", o.amplitude,
                  "eye amplitude at the receiver at the generator's full swing, mV: [CH=]MV "
                  "(default: the eye fills 95 % of the offset range, 362 mV at 1.5 mV per code)");
  app->add_option("--transition-density", o.transition_density,
                  "share of bits that carry a transition, 0 < RHO <= 1: the physical link "
                  "sends random data with it instead of the loaded pattern; the ideal model "
                  "scales its jitter tails with it (default 1)");
  app->add_option("--poisson", o.poisson,
                  "SEED: scan counts are seeded Poisson draws instead of their expectation");
}

void check_signal_options(const SignalOptions& o, int channels) {
  for (const auto& p : kPerChannel) {
    for (const auto& text : o.*(p.texts)) {
      ChannelValue v;
      if (!parse_channel_value(text, &v))
        throw OptionError(std::string(p.option) + " wants " + p.unit + " or CH=" + p.unit +
                          " with CH 0..15 and " + p.unit + " 0 or more, not '" + text + "'");
      // A broadcast value has channel -1 and passes on any board. Parsing only limits the channel
      // to kTargets, so a smaller board needs this second test.
      if (v.channel >= channels)
        throw OptionError("channel " + std::to_string(v.channel) + " does not exist on a " +
                          std::to_string(channels) + "-channel board");
    }
  }
  for (const auto& text : o.pj) {
    ChannelValue v;
    double hz = 0.0;
    if (!parse_periodic_jitter(text, &v, &hz))
      throw OptionError("--pj wants PS@HZ or CH=PS@HZ with CH 0..15, PS and HZ 0 or more, not '" + text + "'");
    if (v.channel >= channels)
      throw OptionError("channel " + std::to_string(v.channel) + " does not exist on a " +
                        std::to_string(channels) + "-channel board");
  }
  for (const auto& text : o.pam4_levels) {
    int ch = -1;
    std::array<double, 4> l{};
    if (!parse_pam4_levels(text, &ch, &l))
      throw OptionError("--pam4-levels wants L0,L1,L2,L3 or CH=L0,L1,L2,L3 with CH 0..15 and four "
                        "rising numbers, not '" + text + "'");
    if (ch >= channels)
      throw OptionError("channel " + std::to_string(ch) + " does not exist on a " +
                        std::to_string(channels) + "-channel board");
  }
  double rho = 0.0;
  // An empty string means the option was not given and is accepted. The negated comparison
  // excludes 0, while exactly 1 is allowed.
  if (!o.transition_density.empty() &&
      (!parse_double(o.transition_density, &rho) || !(rho > 0.0) || rho > 1.0))
    throw OptionError("--transition-density wants a share above 0 and at most 1, not '" +
                      o.transition_density + "'");
  unsigned long long seed = 0;
  if (!o.poisson.empty() && !parse_seed(o.poisson, &seed))
    throw OptionError("--poisson wants a seed from 0 to 18446744073709551615, not '" + o.poisson + "'");
}

// Does nothing when the firmware has no LinkStateModel. Texts are applied in order and later ones
// overwrite earlier ones: "0.5" then "3=0.8" leaves channel 3 at 0.8, whereas the reverse order
// leaves 0.5 everywhere.
void apply_signal_options(Firmware& fw, const SignalOptions& o) {
  auto* links = fw.find<LinkStateModel>();
  if (links == nullptr) return;
  for (const auto& p : kPerChannel) {
    for (const auto& text : o.*(p.texts)) {
      ChannelValue v;
      if (!parse_channel_value(text, &v)) continue;
      // Covers all kTargets links whatever the board's channel count; a broadcast (-1) matches
      // each of them.
      for (int ch = 0; ch < kTargets; ++ch)
        if (v.channel < 0 || v.channel == ch) links->at(ch).intrinsic.*(p.field) = v.value;
    }
  }
  for (const auto& text : o.pj) {
    ChannelValue v;
    double hz = 0.0;
    if (!parse_periodic_jitter(text, &v, &hz)) continue;
    for (int ch = 0; ch < kTargets; ++ch)
      if (v.channel < 0 || v.channel == ch) {
        links->at(ch).intrinsic.pj_pp_ps = v.value;
        links->at(ch).intrinsic.pj_hz = hz;
      }
  }
  for (const auto& text : o.pam4_levels) {
    int ch = -1;
    std::array<double, 4> l{};
    if (!parse_pam4_levels(text, &ch, &l)) continue;
    for (int c = 0; c < kTargets; ++c)
      if (ch < 0 || ch == c) links->at(c).intrinsic.pam4_levels = l;
  }
  double rho = 0.0;
  // An absent option is an empty string, which fails to parse, so neither the density nor the
  // forced flag is touched in that case.
  if (parse_double(o.transition_density, &rho))
    for (int ch = 0; ch < kTargets; ++ch) {
      links->at(ch).intrinsic.transition_density = rho;
      links->at(ch).intrinsic.transition_density_forced = true;
    }
  if (auto* scans = fw.find<ScanModel>(); scans != nullptr) scans->set_ideal(o.ideal);
  unsigned long long seed = 0;
  // An empty seed text fails parse_seed, so set_poisson is called only when a seed was given; "0"
  // counts as a seed.
  if (auto* scans = fw.find<ScanModel>(); scans != nullptr && parse_seed(o.poisson, &seed))
    scans->set_poisson(seed);
}

}  // namespace bertsim
