/*
 * Scans one channel twice, first as it stands and then with the DFE on, and gathers both results
 * in a single JSON object. Each scan goes through scan_eye, then to eye_heat_map for the picture
 * and eye_json for the numbers. The second result is nested under with_dfe, and doc gets its eye
 * entry once, at the end or in the catch.
 */
#include "run/demo_eye.h"

#include <cstdio>

#include "bertkit/bertkit.h"
#include "errors.h"
#include "run/eye_run.h"

namespace bkcli {
namespace {

constexpr int kDemoDfeValue = 15;  // the DFE the equaliser step switches on

// opening_valid has to be tested first: scan_eye clears it for a closed eye, whose edges give no
// usable size.
std::string opening_text(const EyeScan& e) {
  if (!e.opening_valid) return "closed";
  return format_fixed(e.width(), 1) + " ps x " + format_fixed(e.height(), 1) + " mV";
}

}  // namespace

void demo_eye_step(const Session& session, int channel, bool text, Json& doc, Progress& progress) {
  constexpr const char* kFile = "demo-eye.svg";
  constexpr const char* kEqualisedFile = "demo-eye-dfe.svg";
  if (text) std::printf("\n5. Eye of channel %d\n", channel);
  try {
    const EyeScan e = scan_eye(session, channel, false, 1e-3, std::nullopt, progress);
    const bool written = svg::write_file(kFile, svg::render(eye_heat_map(e, std::nullopt)));
    Json j = eye_json(e);
    // A picture that cannot be written becomes null in the JSON and does not stop the step.
    j["svg"] = written ? Json(kFile) : Json(nullptr);
    if (text) {
      print_eye(e, 2);
      std::printf("  heat map       %s\n", written ? kFile : "not written (cannot create demo-eye.svg here)");
    }
    // One equaliser step: the receiver's DFE cancels the channel's post-cursors, and the
    // eye the channel's ISI narrowed opens; the DFE goes off again for the steps after.
    const unsigned char d = session.index();
    if (apiDFEEnable(d, channel, 1) == 1 && APIDFESetValue(d, channel, kDemoDfeValue) == 1) {
      const EyeScan q = scan_eye(session, channel, false, 1e-3, std::nullopt, progress);
      apiDFEEnable(d, channel, 0);
      const bool drawn = svg::write_file(kEqualisedFile, svg::render(eye_heat_map(q, std::nullopt)));
      Json k = eye_json(q);
      k["dfe"] = kDemoDfeValue;
      k["svg"] = drawn ? Json(kEqualisedFile) : Json(nullptr);
      j["with_dfe"] = k;
      if (text) {
        // The 1e-03 in this text is typed by hand and has to follow the threshold passed to
        // scan_eye.
        std::printf("  with the DFE on (value %d): opening at BER < 1e-03 %s (was %s)\n", kDemoDfeValue,
                    opening_text(q).c_str(), opening_text(e).c_str());
        std::printf("  heat map       %s\n", drawn ? kEqualisedFile : "not written");
      }
    }
    doc["eye"] = j;
  } catch (const Failure& f) {
    doc["eye"] = {{"channel", channel}, {"failure", f.what()}};
    if (text) std::printf("  %s\n", f.what());
  }
}

}  // namespace bkcli
