// Reading the record back for history, show, plot, export and report: the stored
// results turned back into what the live commands draw, with the same renderer.
#pragma once

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "render/output.h"
#include "render/svg.h"
#include "run/bathtub_run.h"
#include "run/eye_run.h"
#include "store/store.h"

namespace bkcli {

// --store on a reading command (default BERTKIT_STORE).
void add_store_read_option(CLI::App* command, std::string& url);
// Opens the store given (or BERTKIT_STORE): a usage failure when there is none, exit
// code 8 when it cannot be opened.
std::unique_ptr<store::Store> open_store_for_reading(const std::string& url);
// A run's number, or "last" for the newest: a usage failure otherwise.
int64_t run_number(store::Store& s, const std::string& text);

EyeScan eye_scan_of(const store::EyeRecord& e);
std::optional<MaskNumbers> mask_of(const store::EyeRecord& e);
BathtubRun bathtub_run_of(const store::BathtubRecord& b);
svg::LinePlot ber_trend_plot(const store::Run& run);
svg::LinePlot pam4_plot(const store::Pam4Record& p);
svg::LinePlot jtol_plot(const store::JtolRecord& j);

// The pictures of a run, each with the figures that go with it. `annotated` adds the
// opening at the threshold to an eye and the target BER to a bathtub (the report);
// without it each picture is the one the live command drew.
struct Figure {
  std::string kind;  // eye, bathtub, ber, pam4, jtol
  std::string title;
  std::string svg;
  std::vector<std::string> caption;
};
std::vector<Figure> figures_of(const store::Run& run, bool annotated);

Json run_json(const store::Run& run, bool arrays);
// "1 eye, 2 bathtubs, 25 BER readings": what a history line or a run holds.
std::string contents_text(const store::RunSummary& s);
std::string instrument_text(const store::Session& s);

}  // namespace bkcli
