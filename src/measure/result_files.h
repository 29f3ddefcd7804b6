// Measurement result files: "eyeChannel_", "BathTub_", "VerticalBathTub_" and "Histogram_"
// files of comma-separated "%f" columns, named after the measurement, the channel and the
// moment. Formatting is pure; the writer touches only the file it is given.
//
// Name: directory text + prefix + channel (decimal) + "_" + timestamp + ".csv". The
// directory text is used unchanged (it must end with a separator to name a directory).
// Timestamp: local time as "Date-%Y-%m-%d-Time-%H-%M-%S", then "-" and the milliseconds
// unpadded (Date-2024-03-02-Time-14-05-09-7).
#pragma once

#include <cstddef>
#include <ctime>
#include <string>

#include "link/wall_clock.h"

namespace bertkit::results {

inline constexpr const char* kEyePrefix = "eyeChannel_";
inline constexpr const char* kBathtubPrefix = "BathTub_";
inline constexpr const char* kVerticalBathtubPrefix = "VerticalBathTub_";
inline constexpr const char* kHistogramPrefix = "Histogram_";

std::string timestamp_text(const std::tm& local, int millis);
// The timestamp of a wall-clock reading, in the process's local time zone.
std::string timestamp_text(WallTime t);
std::string file_name(const std::string& directory, const char* prefix, int channel,
                      const std::string& timestamp);
// One line: each column as printf "%f", separated by ",", then a newline.
std::string format_line(const double* columns, int count);

// How the stream is flushed: after every line (as the instrument's host software does), or
// once when the file is closed. The content is the same.
enum class Flush { EveryLine, AtClose };

// Creates (or truncates) `path` and writes `lines` lines of `count` columns; column k of
// line i is columns[k][i]. Returns false when the file cannot be created; write errors
// after that are not reported.
bool write_file(const std::string& path, const double* const* columns, int count,
                std::size_t lines, Flush flush = Flush::AtClose);

// Names the file from the wall clock now (after the acquisition) and writes it.
bool write_result(const std::string& directory, const char* prefix, int channel,
                  const double* const* columns, int count, std::size_t lines,
                  Flush flush = Flush::AtClose);

}  // namespace bertkit::results
