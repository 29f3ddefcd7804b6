// A mixed workload of every export family against one instrument, run by
// check_lossy_network.sh across a link that drops packets: it takes reference answers while
// the link is clean, switches the loss on (a command it is given), keeps calling for a
// bounded time, switches the loss off, and checks that
//   - no call reported success with a value that differs from the instrument's,
//   - no call of one or two exchanges took longer than one time-out plus 10 %,
//   - the session answers again, correctly, once the loss has stopped.
// Usage: lossy_workload HOST SECONDS TIMEOUT_MS LOSS_ON_COMMAND LOSS_OFF_COMMAND
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr unsigned char kIx = 0;
constexpr int kPort = 1;  // the simulator has a QSFP28 module in cage 1

struct Tally {
  long calls = 0, succeeded = 0, wrong = 0, slow = 0;
  double longest_short_ms = 0, longest_ms = 0;
  std::string longest_name;
};

// Every array an export may fill for a board of up to 24 channels.
struct Areas {
  std::vector<double> x = std::vector<double>(256 * 128), y = x, z = x;
  std::vector<double> ps = std::vector<double>(1024), ber = ps;
  std::vector<double> instant = std::vector<double>(24);
  unsigned char module[16] = {};
};

struct Reference {
  int board = 0, serial = 0;
  double firmware = 0, vcc = 0, status_item = 0;
  std::vector<double> eye_z, tub_ber, instant;
  std::vector<unsigned char> module;
};

// One family: a call that returns whether it succeeded, and whether its value was right.
struct Family {
  const char* name;
  bool short_call;  // one or two exchanges: bounded by one time-out plus 10 %
  std::function<bool(bool* right)> run;
};

std::vector<Family> families(Areas& a, const Reference& ref,
                             std::set<uint16_t>& scratch_possible, std::mt19937& rng) {
  return {
      {"APIReadBoardID", true,
       [&](bool* right) {
         const int v = APIReadBoardID(kIx);
         *right = v == ref.board;
         return v != 0;
       }},
      {"APIReadBoardSN", true,
       [&](bool* right) {
         const int v = APIReadBoardSN(kIx);
         *right = v == ref.serial;
         return v != 0;
       }},
      {"APIReadFirmwareRevision", true,
       [&](bool* right) {
         const double v = APIReadFirmwareRevision(kIx);
         *right = v == ref.firmware;
         return v != 0.0;
       }},
      {"APIAccessBoardRegister (write)", true,
       [&](bool* right) {
         uint16_t v = static_cast<uint16_t>(rng());
         const int ok = APIAccessBoardRegister(kIx, 1, 0, 100, &v);
         // A write whose acknowledgement was lost may or may not have reached the board.
         if (ok) scratch_possible = {v};
         else scratch_possible.insert(v);
         *right = true;
         return ok == 1;
       }},
      {"APIAccessBoardRegister (read)", true,
       [&](bool* right) {
         uint16_t v = 0;
         const int ok = APIAccessBoardRegister(kIx, 0, 0, 100, &v);
         *right = scratch_possible.count(v) == 1;
         if (ok) scratch_possible = {v};
         return ok == 1;
       }},
      {"APIQSFP_GetVCC", true,
       [&](bool* right) {
         double v = -1;
         const int ok = APIQSFP_GetVCC(kIx, kPort, &v);
         *right = v == ref.vcc;
         if (ok && !*right) std::fprintf(stderr, "  VCC %.6g, the instrument's %.6g\n", v, ref.vcc);
         return ok == 1;
       }},
      {"APIMonitor", false,
       [&](bool* right) {
         double v = -1;
         const int ok = APIMonitor(kIx, 1, 40, &v);
         *right = v == ref.status_item;
         return ok == 1;
       }},
      {"APIQSFP_Block_Read", false,
       [&](bool* right) {
         std::memset(a.module, 0, sizeof a.module);
         const bool ok = APIQSFP_Block_Read(kIx, kPort, sizeof a.module, 128, a.module);
         *right = std::memcmp(a.module, ref.module.data(), sizeof a.module) == 0;
         return ok;
       }},
      {"APIDoInstantBER", false,
       [&](bool* right) {
         std::fill(a.instant.begin(), a.instant.end(), -1.0);
         const int ok = APIDoInstantBER(kIx, a.instant.data());
         *right = a.instant == ref.instant;
         if (ok && !*right)
           for (std::size_t i = 0; i < a.instant.size(); ++i)
             if (a.instant[i] != ref.instant[i])
               std::fprintf(stderr, "  channel %zu: %.9g, before %.9g\n", i, a.instant[i], ref.instant[i]);
         return ok == 1;
       }},
      {"APIGetEye", false,
       [&](bool* right) {
         std::fill(a.z.begin(), a.z.end(), -1.0);
         const int ok = APIGetEye(kIx, 0, a.x.data(), a.y.data(), a.z.data());
         *right = a.z == ref.eye_z;
         return ok == 1;
       }},
      {"APIGetBathTub", false,
       [&](bool* right) {
         std::fill(a.ber.begin(), a.ber.end(), -1.0);
         const int ok = APIGetBathTub(kIx, 0, a.ps.data(), a.ber.data());
         *right = std::vector<double>(a.ber.begin(), a.ber.begin() + 129) == ref.tub_ber;
         return ok == 1;
       }},
  };
}

bool take_reference(Areas& a, Reference* ref) {
  ref->board = APIReadBoardID(kIx);
  ref->serial = APIReadBoardSN(kIx);
  ref->firmware = APIReadFirmwareRevision(kIx);
  bool ok = ref->board != 0 && ref->serial != 0 && ref->firmware != 0.0;
  ok &= APIQSFP_GetVCC(kIx, kPort, &ref->vcc) == 1;
  ok &= APIWriteStatusToEEProm(kIx, 1, 40, 123.25) == 1;
  ok &= APIMonitor(kIx, 1, 40, &ref->status_item) == 1 && ref->status_item == 123.25;
  ok &= APIQSFP_Block_Read(kIx, kPort, sizeof a.module, 128, a.module);
  ref->module.assign(a.module, a.module + sizeof a.module);
  for (int ch = 0; ch < bertkit_channel_count(kIx); ++ch) {
    ok &= APISetPRBSPattern(kIx, ch, 3, 3, 0, 0) == 1;
    ok &= APITXEnable(kIx, ch, 1) == 1 && APIRXEnable(kIx, ch, 1) == 1;
  }
  ok &= APISetBERCounter(kIx, 10) == 1;
  // The eye scan places the sampling point, so the gated BER is taken after it.
  ok &= APIGetEye(kIx, 0, a.x.data(), a.y.data(), a.z.data()) == 1;
  ref->eye_z = a.z;
  ok &= APIGetBathTub(kIx, 0, a.ps.data(), a.ber.data()) == 1;
  ref->tub_ber.assign(a.ber.begin(), a.ber.begin() + 129);
  std::fill(a.instant.begin(), a.instant.end(), -1.0);  // the elements past the board's channels stay
  ok &= APIDoInstantBER(kIx, a.instant.data()) == 1;
  ref->instant = a.instant;
  // The answers are the instrument's own only if asking again gives them again.
  std::vector<double> again(24, -1.0);
  ok &= APIDoInstantBER(kIx, again.data()) == 1 && again == ref->instant;
  ok &= APIGetEye(kIx, 0, a.x.data(), a.y.data(), a.z.data()) == 1 && a.z == ref->eye_z;
  return ok;
}

double ms_since(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s HOST SECONDS TIMEOUT_MS LOSS_ON LOSS_OFF\n", argv[0]);
    return 2;
  }
  const std::string host = argv[1];
  const double seconds = std::atof(argv[2]);
  const int timeout_ms = std::atoi(argv[3]);

  // The simulator starts beside us: connect once it listens.
  bool connected = false;
  for (int i = 0; i < 100 && !connected; ++i) {
    connected = APIConnect(kIx, host.c_str()) == 1 && APIReadBoardID(kIx) != 0;
    if (!connected) std::system("sleep 0.1");
  }
  if (!connected) {
    std::fprintf(stderr, "lossy network: no instrument at %s: %s\n", host.c_str(), bertkit_last_error(kIx));
    return 1;
  }
  bertkit_set_timeout(kIx, timeout_ms);
  Areas areas;
  Reference ref;
  if (!take_reference(areas, &ref)) {
    std::fprintf(stderr, "lossy network: the clean link gave no stable reference: %s\n", bertkit_last_error(kIx));
    return 1;
  }
  std::set<uint16_t> scratch_possible;
  {
    uint16_t v = 0;
    APIAccessBoardRegister(kIx, 0, 0, 100, &v);
    scratch_possible = {v};
  }
  std::mt19937 rng(20261226);
  auto fams = families(areas, ref, scratch_possible, rng);

  if (std::system(argv[4]) != 0) {
    std::fprintf(stderr, "lossy network: could not switch the loss on\n");
    return 1;
  }
  Tally t;
  const double bound_ms = 1.1 * timeout_ms;
  const auto start = Clock::now();
  std::size_t next = 0;
  while (ms_since(start) < seconds * 1000.0) {
    const std::size_t k = next++;
    const Family& f = fams[k % fams.size()];
    // The scans (hundreds of exchanges each) take every fourth round, the rest every round.
    const bool scan = std::strcmp(f.name, "APIGetEye") == 0 || std::strcmp(f.name, "APIGetBathTub") == 0;
    if (scan && (k / fams.size()) % 4 != 0) continue;
    bool right = false;
    const auto t0 = Clock::now();
    const bool ok = f.run(&right);
    const double took = ms_since(t0);
    ++t.calls;
    if (ok) ++t.succeeded;
    if (ok && !right) {
      ++t.wrong;
      std::fprintf(stderr, "lossy network: %s succeeded with a wrong value\n", f.name);
    }
    if (f.short_call) {
      if (took > t.longest_short_ms) t.longest_short_ms = took;
      if (took > bound_ms) {
        ++t.slow;
        std::fprintf(stderr, "lossy network: %s took %.0f ms (time-out %d ms)\n", f.name, took, timeout_ms);
      }
    }
    if (took > t.longest_ms) {
      t.longest_ms = took;
      t.longest_name = f.name;
    }
  }
  if (std::system(argv[5]) != 0) {
    std::fprintf(stderr, "lossy network: could not switch the loss off\n");
    return 1;
  }
  // Usable again: every family answers, right, within a few tries (a session that timed
  // out reopens its connection at the next exchange).
  int recovered = 0;
  for (const Family& f : fams) {
    bool done = false;
    for (int attempt = 0; attempt < 5 && !done; ++attempt) {
      bool right = false;
      done = f.run(&right) && right;
    }
    if (done) ++recovered;
    else std::fprintf(stderr, "lossy network: %s does not answer right after the loss stopped: %s\n", f.name,
                      bertkit_last_error(kIx));
  }
  std::printf("lossy network: %ld calls in %.0f s, %ld succeeded, %ld failed, %ld wrong with success; "
              "longest one- or two-exchange call %.0f ms (time-out %d ms), %ld over one time-out + 10 %%; "
              "longest call %.0f ms (%s); %d of %zu families right again after the loss\n",
              t.calls, seconds, t.succeeded, t.calls - t.succeeded, t.wrong, t.longest_short_ms, timeout_ms,
              t.slow, t.longest_ms, t.longest_name.c_str(), recovered, fams.size());
  APIDisconnect(kIx);
  const bool pass = t.wrong == 0 && t.slow == 0 && recovered == static_cast<int>(fams.size()) &&
                    t.succeeded > 0 && t.succeeded < t.calls;
  return pass ? 0 : 1;
}
