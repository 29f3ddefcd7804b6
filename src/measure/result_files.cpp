/*
 * Turns columns of numbers held in memory into a comma-separated text file whose name carries the
 * local time. write_result takes the time, builds the name and hands it to write_file, which
 * gathers one value per column into a row and has format_line print it. No state is kept between
 * calls.
 */
#include "measure/result_files.h"

#include <cstdio>

namespace bertkit::results {

std::string timestamp_text(const std::tm& local, int millis) {
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "Date-%Y-%m-%d-Time-%H-%M-%S", &local);
  return std::string(text, n) + "-" + std::to_string(millis);
}

std::string timestamp_text(WallTime t) {
  std::tm local{};
  localtime_r(&t.seconds, &local);
  return timestamp_text(local, t.millis);
}

std::string file_name(const std::string& directory, const char* prefix, int channel,
                      const std::string& timestamp) {
  return directory + prefix + std::to_string(channel) + "_" + timestamp + ".csv";
}

std::string format_line(const double* columns, int count) {
  std::string line;
  char number[400];  // "%f" of the largest double is 316 characters
  for (int k = 0; k < count; ++k) {
    if (k > 0) line += ',';
    const int n = std::snprintf(number, sizeof number, "%f", columns[k]);
    // A negative n, a formatting error, leaves the field empty while the separators stay, so later
    // columns keep their places.
    line.append(number, n > 0 ? static_cast<std::size_t>(n) : 0);
  }
  line += '\n';
  return line;
}

bool write_file(const std::string& path, const double* const* columns, int count,
                std::size_t lines, Flush flush) {
  std::FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  double row[8];
  // The row buffer holds eight values, so with a larger count the columns from the ninth on are
  // not written.
  const int width = count < 8 ? count : 8;
  for (std::size_t i = 0; i < lines; ++i) {
    for (int k = 0; k < width; ++k) row[k] = columns[k][i];
    const std::string line = format_line(row, width);
    std::fwrite(line.data(), 1, line.size(), f);
    if (flush == Flush::EveryLine) std::fflush(f);
  }
  std::fclose(f);
  return true;
}

bool write_result(const std::string& directory, const char* prefix, int channel,
                  const double* const* columns, int count, std::size_t lines, Flush flush) {
  const std::string name = file_name(directory, prefix, channel, timestamp_text(wall_clock_now()));
  return write_file(name, columns, count, lines, flush);
}

}  // namespace bertkit::results
