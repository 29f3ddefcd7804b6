// Clock profiles: reading a profile file and pushing it into the clock chip, and the
// profile the system plans and stores itself.
//
// Every reader reads the whole file and parses it before the first write to the board: a
// file that is missing, short of its reader's count, over-long, or holds a line that does
// not parse, applies nothing and reads as a missing profile (0). Why it was refused stays
// in LineRate.LastProfile* for the caller to report.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "clocking/clock_profile.h"
#include "device/device.h"
#include "device/registers.h"
#include "link/timing.h"

namespace bertkit {
namespace {

using namespace reg::clocking;

constexpr int kProfileSettleMs = 20;
constexpr std::size_t kPairEntries = 378;
constexpr std::size_t kShortEntries = 45;
// Stored profiles are planned with register 64 = 4 and PLL A from 50 MHz, whatever the board.
constexpr PlannerOptions kStoredProfilePlan{.register64 = 4, .a_from_input = false};
// Far more than any reader takes (500 lines of at most 99 characters); a larger file is
// read only this far.
constexpr std::streamsize kMaxProfileBytes = 1 << 20;

// Reads a regular file, up to kMaxProfileBytes. Anything else (a FIFO, whose open would
// wait for a writer for ever, a device, a directory) is not a profile: the file is opened
// without waiting and checked before the first read.
bool read_text(const std::string& name, std::string* text) {
  const int fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  if (ok) {
    text->assign(static_cast<std::size_t>(kMaxProfileBytes), '\0');
    std::size_t have = 0;
    while (have < text->size()) {
      const ssize_t n = ::read(fd, text->data() + have, text->size() - have);
      if (n == 0) break;
      if (n < 0) {
        if (errno == EINTR) continue;
        ok = false;
        break;
      }
      have += static_cast<std::size_t>(n);
    }
    text->resize(have);
  }
  ::close(fd);
  return ok;
}

// A name in the profile's directory that no other writer uses at the same time.
std::string temporary_name(const std::string& name) {
  static std::atomic<unsigned> counter{0};
  return name + ".tmp" + std::to_string(::getpid()) + "_" + std::to_string(counter++);
}

// Reads and checks a whole profile (count 0: the variable-length reader); records why it
// was refused in LineRate.
bool read_profile(DODodi_VAZ& d, const std::string& name, std::size_t count, ProfileParse* out) {
  d.LineRate.LastProfileFile = name;
  std::string text;
  if (!read_text(name, &text)) {
    *out = ProfileParse{};
    out->error = ProfileError::kMissing;
  } else {
    *out = count == 0 ? ParseVariableProfile(text) : ParseFixedProfile(text, count);
  }
  d.LineRate.LastProfileError = out->error;
  d.LineRate.LastProfileLine = out->line;
  if (!out->ok())
    d.Hw.set_error(ErrorCode::kProfileRefused, "clock profile %.300s refused: %.120s", name.c_str(), ProfileErrorText(out->error, out->line).c_str());
  return out->ok();
}

// Reads profile `name` and writes its entries into the clock chip behind `target`.
int apply_profile(DODodi_VAZ& d, const std::string& name, std::size_t count, uint16_t target) {
  ProfileParse p;
  if (!read_profile(d, name, count, &p)) return 0;
  for (const auto& e : p.entries) d.ClockChipWrite(target, e.address, e.value);
  pause_ms(kProfileSettleMs);
  return 1;
}

}  // namespace

void DODodi_VAZ::ClockChipWrite(uint16_t target, uint16_t address, uint16_t value) {
  LineRateWrite(target, kChipAddressRegister, address);
  LineRateWrite(target, kChipDataRegister, value);
}

int DODodi_VAZ::LoadPairProfile(double rate1, double rate2) {
  return apply_profile(*this, ProfileFileName(ClockDirectory, rate1, rate2), kPairEntries, 0);
}

int DODodi_VAZ::LoadPairProfileAt(uint16_t target, double rate1, double rate2) {
  return apply_profile(*this, ProfileFileName(ClockDirectory, rate1, rate2), kPairEntries, target);
}

int DODodi_VAZ::LoadShortPairProfile(uint16_t target, double rate1, double rate2) {
  return apply_profile(*this, ProfileFileName(ClockDirectory, rate1, rate2), kShortEntries, target);
}

int DODodi_VAZ::LoadProfile(double rate) { return apply_profile(*this, ProfileFileName(ClockDirectory, rate), 0, 0); }

int DODodi_VAZ::LoadShortProfile(double rate) {
  return apply_profile(*this, ProfileFileName(ClockDirectory, rate), kShortEntries, 0);
}

int DODodi_VAZ::LoadFullProfile(double rate) {
  return apply_profile(*this, ProfileFileName(ClockDirectory, rate), kPairEntries, 0);
}

int DODodi_VAZ::LoadSelectorProfile(double rate) {
  const bool pulse = board().selector_input_pulse;
  ProfileParse p;
  if (!read_profile(*this, ProfileFileName(ClockDirectory, rate), static_cast<std::size_t>(board().selector_entries), &p))
    return 0;
  // The header selects the clock input.
  const double input = ProfileHeaderNumber(p.header);
  const bool alt = board().selector_alt_values;
  if (input == 0)
    LineRateWrite(1, kClockInput, alt ? 0 : 1);
  else if (input == 1)
    LineRateWrite(1, kClockInput, 1);
  else
    LineRateWrite(3, kClockInput, alt ? 2 : 0);
  if (pulse) {  // a low-then-high pulse on bit 1 of register 2
    uint16_t control = 0;
    LastStatus = ReadReg(0, kBoardControl, &control) ? 1 : 0;
    LineRateWrite(0, kBoardControl, static_cast<uint16_t>(control & ~0x2u));
    LineRateWrite(0, kBoardControl, static_cast<uint16_t>(control | 0x2u));
  }
  for (const auto& e : p.entries) ClockChipWrite(0, e.address, e.value);
  pause_ms(kProfileSettleMs);
  return 1;
}

int DODodi_VAZ::WritePlannedProfile(double rate, double* a, double* f, double* b, double* g) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(ClockDirectory, ec) && !fs::create_directory(ClockDirectory, ec)) {
    Hw.set_error(ErrorCode::kProfileRefused, "the clock directory %.300s cannot be created", ClockDirectory.c_str());
    LineRate.LastProfileFile = ClockDirectory;
    LineRate.LastProfileError = ProfileError::kWriteFailed;
    LineRate.LastProfileLine = 0;
    return 0;
  }
  const std::string name = ProfileFileName(ClockDirectory, rate);
  // The output frequency the rate needs, in MHz; a rate outside the bands leaves *f.
  const double r = rate;
  const double third_band_top = Revisions.Rev8W1 == 1 ? 16.0 : 15.0;
  if (r < 3)
    *f = r * 1000 / 16;
  else if (r > 3 && r <= 5)
    *f = r * 1000 / 32;
  else if (r > 5 && r <= third_band_top)
    *f = r * 1000 / 64;
  else if (r > third_band_top && r < 32)
    *f = r * 1000 / 100;
  const PlanResult plan = Si5346.PlanFrequencies(a, f, b, g, SI5346_API::kModeProfile, kStoredProfilePlan);
  if (!plan.ok()) {
    Hw.set_error(ErrorCode::kProfileRefused, "the clock chip has no setting for %.3f MHz (line rate %g Gbit/s)", *f, rate);
    LineRate.LastProfileFile = name;
    LineRate.LastProfileError = ProfileError::kNoPlan;
    LineRate.LastProfileLine = 0;
    return 0;
  }
  // Stored under a temporary name and renamed, so no reader ever sees half a profile.
  const std::string text = FormatProfile(Si5346.RegisterAddresses, Si5346.RegisterValues);
  const std::string partial = temporary_name(name);
  bool stored = false;
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.flush();
    stored = static_cast<bool>(out);
  }
  if (stored) stored = std::rename(partial.c_str(), name.c_str()) == 0;
  if (!stored) std::remove(partial.c_str());
  LineRate.LastProfileFile = name;
  LineRate.LastProfileError = stored ? ProfileError::kNone : ProfileError::kWriteFailed;
  LineRate.LastProfileLine = 0;
  for (std::size_t i = 0; i < Si5346.RegisterAddresses.size(); ++i)
    ClockChipWrite(0, Si5346.RegisterAddresses[i], Si5346.RegisterValues[i]);
  pause_ms(kProfileSettleMs);
  return 1;
}

}  // namespace bertkit
