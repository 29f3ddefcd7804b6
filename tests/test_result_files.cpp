// Result files: timestamp text, names, "%f" lines, the writer, and the wall-clock seam.
#include <gtest/gtest.h>

#include <cstdlib>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "measure/result_files.h"

namespace results = bertkit::results;
namespace fs = std::filesystem;

namespace {

// Binary mode keeps the exact bytes, with no newline translation. A file that cannot be opened
// also reads as an empty string, so callers check the writer's result before comparing.
std::string slurp(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// A fresh directory under the test's temporary directory, and the wall clock fixed through
// the seam (UTC, so local time is predictable).
class ResultFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps concurrent runs apart, and the test name keeps this fixture's tests
    // apart within one run.
    dir_ = fs::temp_directory_path() /
           ("bertkit-results-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // A leftover directory would upset the test that counts entries; removing a path that does not
    // exist is not an error.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    setenv("TZ", "UTC", 1);
    // The C library caches the zone, so a changed TZ is sure to apply only after this call.
    tzset();
  }
  void TearDown() override {
    // The environment is shared by the whole process, so a value left here would freeze the clock
    // for later tests.
    unsetenv("BERTKIT_WALL_CLOCK_MS");
    fs::remove_all(dir_);
  }
  // The slash is required because names are built by plain concatenation, without a separator.
  std::string dir() const { return dir_.string() + "/"; }
  fs::path dir_;
};

}  // namespace

TEST(ResultFiles, TimestampText) {
  std::tm t{};
  // tm_year counts from 1900 and tm_mon from 0, so month 2 is printed as 03.
  t.tm_year = 2024 - 1900, t.tm_mon = 2, t.tm_mday = 2, t.tm_hour = 14, t.tm_min = 5, t.tm_sec = 9;
  struct Case {
    int ms;
    // Milliseconds are not zero-padded, unlike the date and time fields: 7 gives "-7", not "-007".
    const char* text;
  } cases[] = {{7, "Date-2024-03-02-Time-14-05-09-7"},
               {45, "Date-2024-03-02-Time-14-05-09-45"},
               {123, "Date-2024-03-02-Time-14-05-09-123"},
               {0, "Date-2024-03-02-Time-14-05-09-0"}};
  for (const auto& c : cases) EXPECT_EQ(results::timestamp_text(t, c.ms), c.text);
}

TEST(ResultFiles, FileNames) {
  struct Case {
    std::string dir;
    const char* prefix;
    int channel;
    const char* name;
  } cases[] = {
      {"", "eyeChannel_", 3, "eyeChannel_3_T.csv"},
      {"data", "BathTub_", 0, "dataBathTub_0_T.csv"},  // nothing inserted after the directory
      {"out/", "VerticalBathTub_", 12, "out/VerticalBathTub_12_T.csv"},
      {"/r/", "Histogram_", -1, "/r/Histogram_-1_T.csv"},
  };
  for (const auto& c : cases) EXPECT_EQ(results::file_name(c.dir, c.prefix, c.channel, "T"), c.name);
}

TEST(ResultFiles, LinesArePrintfF) {
  struct Case {
    std::vector<double> columns;
    // Six decimals are kept, so 4.9e-7 rounds down to zero, while -5 + 1/16 is exactly -4.9375.
    const char* line;
  } cases[] = {
      {{1e-9}, "0.000000\n"},
      {{4.9e-7}, "0.000000\n"},
      {{12.5, 1e-3}, "12.500000,0.001000\n"},
      {{-5.0 + 1.0 / 16, 1234567}, "-4.937500,1234567.000000\n"},
      {{1.0}, "1.000000\n"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(results::format_line(c.columns.data(), static_cast<int>(c.columns.size())), c.line);
}

TEST_F(ResultFileTest, WriterBothFlushModesGiveTheSameFile) {
  const std::vector<double> a{1.5, 2.25, 1e-9}, b{1e-3, 0.5, 1.0};
  // Each column is its own array, and a file row takes the same index from each: row 0 is 1.5 and
  // 1e-3.
  const double* cols[] = {a.data(), b.data()};
  const auto path = dir_ / "f.csv";
  // The old file exceeds 500 bytes and the new one has 54, so a writer that did not truncate would
  // leave a tail of x. The temporary stream closes at the end of this statement, before the writer
  // opens the path.
  std::ofstream(path) << "old content that is longer than the new one\n" << std::string(500, 'x');
  ASSERT_TRUE(results::write_file(path.string(), cols, 2, 3, results::Flush::EveryLine));
  const std::string every = slurp(path);
  EXPECT_EQ(every, "1.500000,0.001000\n2.250000,0.500000\n0.000000,1.000000\n");
  ASSERT_TRUE(results::write_file(path.string(), cols, 2, 3, results::Flush::AtClose));
  EXPECT_EQ(slurp(path), every);
  ASSERT_TRUE(results::write_file(path.string(), cols, 1, 0));
  EXPECT_EQ(slurp(path), "");  // created empty
}

TEST_F(ResultFileTest, WriterFailsWhenTheFileCannotBeCreated) {
  const std::vector<double> a{1.0};
  const double* cols[] = {a.data()};
  EXPECT_FALSE(results::write_file((dir_ / "missing" / "f.csv").string(), cols, 1, 1));
  EXPECT_FALSE(fs::exists(dir_ / "missing"));  // no directory is created
}

TEST_F(ResultFileTest, NamesComeFromTheWallClockSeam) {
  // 2024-03-02 14:05:09 UTC and 7 ms.
  setenv("BERTKIT_WALL_CLOCK_MS", "1709388309007", 1);
  // 1709388309007 splits into 1709388309 seconds and 7 ms; the expected hour relies on the UTC
  // zone set in SetUp.
  EXPECT_EQ(results::timestamp_text(bertkit::wall_clock_now()), "Date-2024-03-02-Time-14-05-09-7");
  const std::vector<double> a{1.0, 2.0}, b{3.0, 4.0};
  const double* first[] = {a.data()};
  const double* second[] = {b.data()};
  ASSERT_TRUE(results::write_result(dir(), results::kBathtubPrefix, 2, first, 1, 2));
  // A second file of the same channel in the same millisecond replaces the first.
  ASSERT_TRUE(results::write_result(dir(), results::kBathtubPrefix, 2, second, 1, 2));
  const auto name = dir_ / "BathTub_2_Date-2024-03-02-Time-14-05-09-7.csv";
  EXPECT_EQ(slurp(name), "3.000000\n4.000000\n");
  // One entry proves that the second write reused the name.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);
}

TEST(ResultFiles, WallClockWithoutTheSeamIsTheSystemTime) {
  // A value inherited from the environment would otherwise replace the system time.
  unsetenv("BERTKIT_WALL_CLOCK_MS");
  // Bracketed by the system clock itself (std::time() reads a coarser clock that may lag
  // it by a tick); the tolerance covers a time adjustment between the readings.
  using std::chrono::system_clock;
  auto ms_now = [] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               system_clock::now().time_since_epoch()).count();
  };
  const int64_t before = ms_now();
  const auto now = bertkit::wall_clock_now();
  const int64_t after = ms_now();
  // Widening before multiplying matters, since present-day seconds times 1000 do not fit in 32
  // bits.
  const int64_t at = static_cast<int64_t>(now.seconds) * 1000 + now.millis;
  constexpr int64_t kTolerance = 100;  // ms
  EXPECT_GE(at, before - kTolerance);
  EXPECT_LE(at, after + kTolerance);
  // The sum alone would accept a bad split, such as 1 s and 1007 ms for 2 s and 7 ms.
  EXPECT_GE(now.millis, 0);
  EXPECT_LE(now.millis, 999);
}
