// Every export's failure path: an index outside the table, and a NULL for each pointer
// argument the export needs, return its failure value with no frame sent and no crash.
//
// The rows are in tests/export_rows/<family>.inc, one file per family; add a row there
// with each new export. A test fails when an export of the public headers has no row.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "bertkit/bertkit.h"
#include "bertkit/bertkit_ext.h"
#include "support/sim_fixture.h"

namespace {

// What every valid pointer argument points to: zeroed, large enough for any export's
// arrays, its first bytes this test's loopback address (the text of a text argument).
alignas(16) unsigned char g_area[1 << 22];

template <class T>
constexpr bool kIsPointer = std::is_pointer_v<T>;

// The position of parameter K among the pointer parameters.
template <std::size_t K, class... P>
constexpr int pointer_ordinal() {
  constexpr bool flags[] = {kIsPointer<P>..., false};
  int n = 0;
  for (std::size_t i = 0; i < K; ++i) n += flags[i] ? 1 : 0;
  return n;
}

// An argument of type T: a pointer into g_area (or NULL at the chosen position), else 1,
// which makes every length argument ask for its data.
template <class T>
T argument(int ordinal, int null_at) {
  if constexpr (kIsPointer<T>) {
    return ordinal == null_at ? nullptr : static_cast<T>(static_cast<void*>(g_area));
  } else {
    return static_cast<T>(1);
  }
}

// The first argument: the index, or for a function that takes none (its first argument is
// data) a pointer into g_area.
template <class I>
I first_argument(int index) {
  if constexpr (std::is_pointer_v<I>)
    return static_cast<I>(static_cast<void*>(g_area));
  else
    return static_cast<I>(index);
}

struct Probe {
  int pointers = 0;        // pointer parameters after the index
  bool int_index = false;  // the whole signed 32-bit index, not its low byte
  bool no_index = false;
  double (*call)(int index, int null_at) = nullptr;
};

template <auto F, class Sig>
struct ProbeOf;

template <auto F, class R, class I, class... P>
struct ProbeOf<F, R (*)(I, P...)> {
  template <std::size_t... K>
  static double call_with(int index, [[maybe_unused]] int null_at, std::index_sequence<K...>) {
    if constexpr (std::is_void_v<R>) {  // a function with no result fails silently
      F(first_argument<I>(index), argument<P>(pointer_ordinal<K, P...>(), null_at)...);
      return 0.0;
    } else {
      const R r = F(first_argument<I>(index), argument<P>(pointer_ordinal<K, P...>(), null_at)...);
      if constexpr (std::is_pointer_v<R>)
        return r != nullptr ? 1.0 : 0.0;  // a text result: never NULL, also on failure
      else
        return static_cast<double>(r);
    }
  }
  static double call(int index, int null_at) {
    return call_with(index, null_at, std::index_sequence_for<P...>{});
  }
  static Probe probe() {
    // A function whose first argument is a number or data, not an index, concerns no device.
    return {(0 + ... + (kIsPointer<P> ? 1 : 0)), std::is_same_v<I, int>,
            std::is_floating_point_v<I> || std::is_pointer_v<I>, &call};
  }
};

template <auto F, class R>
struct ProbeOf<F, R (*)()> {
  static Probe probe() { return {0, false, true, nullptr}; }
};

template <auto F>
Probe probe_of() {
  return ProbeOf<F, decltype(F)>::probe();
}

struct Row {
  const char* name;
  Probe probe;
  double failure;
  unsigned null_ok;  // bit k: pointer k may be NULL
};

#define EXPORT(name, failure) Row{#name, probe_of<&name>(), static_cast<double>(failure), 0u},
#define EXPORT_NULL_OK(name, failure, mask) \
  Row{#name, probe_of<&name>(), static_cast<double>(failure), mask},
#define EXPORT_NO_INDEX(name) Row{#name, probe_of<&name>(), 0.0, 0u},

const Row kRows[] = {
#include "export_rows/connection.inc"
#include "export_rows/restore.inc"
#include "export_rows/identity.inc"
#include "export_rows/line_rate.inc"
#include "export_rows/clock_outputs.inc"
#include "export_rows/calibration_tables.inc"
#include "export_rows/patterns.inc"
#include "export_rows/transmitter.inc"
#include "export_rows/stress.inc"
#include "export_rows/receiver.inc"
#include "export_rows/calibration_persistence.inc"
#include "export_rows/ber.inc"
#include "export_rows/eye.inc"
#include "export_rows/bathtub.inc"
#include "export_rows/mask.inc"
#include "export_rows/pam4.inc"
#include "export_rows/qsfp.inc"
#include "export_rows/sfp.inc"
#include "export_rows/power.inc"
#include "export_rows/network.inc"
#include "export_rows/extension.inc"
};

#undef EXPORT
#undef EXPORT_NULL_OK
#undef EXPORT_NO_INDEX

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The exported function names a public header declares.
std::set<std::string> declared(const std::string& header, const std::string& name_pattern) {
  const std::string text = read_file(std::string(BERTKIT_INCLUDE_DIR) + "/bertkit/" + header);
  const std::regex decl("BERTKIT_API[^;(]*?\\b(" + name_pattern + ")\\s*\\(");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), decl), end; it != end; ++it)
    names.insert((*it)[1].str());
  return names;
}

TEST(ExportTable, EveryDeclaredExportHasOneRow) {
  std::set<std::string> rows;
  for (const Row& r : kRows) EXPECT_TRUE(rows.insert(r.name).second) << "two rows: " << r.name;
  std::set<std::string> expected = declared("bertkit.h", "(?:API|api)\\w+");
  const auto ext = declared("bertkit_ext.h", "bertkit_\\w+");
  expected.insert(ext.begin(), ext.end());
  ASSERT_GT(expected.size(), 100u);  // the headers were found and read
  for (const auto& name : expected) EXPECT_TRUE(rows.count(name)) << "no row for " << name;
  for (const auto& name : rows) EXPECT_TRUE(expected.count(name)) << name << " is not declared";
}

class ExportFailures : public bktest::SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    connect(0);
    std::memset(g_area, 0, sizeof g_area);
    std::memcpy(g_area, address_.c_str(), address_.size() + 1);
    clear_log();
  }
};

TEST_F(ExportFailures, AnIndexOutsideTheTableFailsWithNoTraffic) {
  for (const Row& r : kRows) {
    if (r.probe.no_index) continue;
    std::vector<int> indices{32, 255};  // a byte index: 256 is entry 0, not outside
    if (r.probe.int_index) indices = {32, 256, -1, INT_MIN};
    for (int index : indices) {
      EXPECT_EQ(r.probe.call(index, -1), r.failure) << r.name << " index " << index;
      EXPECT_TRUE(frames().empty()) << r.name << " index " << index;
      clear_log();
    }
  }
}

TEST_F(ExportFailures, ANullPointerFailsWithNoTraffic) {
  for (const Row& r : kRows) {
    for (int k = 0; k < r.probe.pointers; ++k) {
      if ((r.null_ok >> k) & 1u) continue;
      EXPECT_EQ(r.probe.call(0, k), r.failure) << r.name << " pointer " << k;
      EXPECT_TRUE(frames().empty()) << r.name << " pointer " << k;
      clear_log();
    }
  }
}

}  // namespace
