#include "run/demo_eye.h"

#include <cstdio>

#include "errors.h"
#include "run/eye_run.h"

namespace bkcli {

void demo_eye_step(const Session& session, int channel, bool text, Json& doc, Progress& progress) {
  constexpr const char* kFile = "demo-eye.svg";
  if (text) std::printf("\n5. Eye of channel %d\n", channel);
  try {
    const EyeScan e = scan_eye(session, channel, false, 1e-3, std::nullopt, progress);
    const bool written = svg::write_file(kFile, svg::render(eye_heat_map(e, std::nullopt)));
    Json j = eye_json(e);
    j["svg"] = written ? Json(kFile) : Json(nullptr);
    doc["eye"] = j;
    if (text) {
      print_eye(e, 2);
      std::printf("  heat map       %s\n", written ? kFile : "not written (cannot create demo-eye.svg here)");
    }
  } catch (const Failure& f) {
    doc["eye"] = {{"channel", channel}, {"failure", f.what()}};
    if (text) std::printf("  %s\n", f.what());
  }
}

}  // namespace bkcli
