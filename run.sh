#!/usr/bin/env bash
# Set-up, build and run in one step on a Debian machine.
#   ./run.sh demo       build everything and run `bertkit demo` against the embedded simulator
#   ./run.sh test       build everything and run the whole test suite
#   ./run.sh test-asan  the test suite built with AddressSanitizer and UBSan
#   ./run.sh test-tsan  the test suite built with ThreadSanitizer
#   ./run.sh fuzz [S]   every libFuzzer target for S seconds (default 30), in parallel
#   ./run.sh docs       the API reference from the public headers (Doxygen) into build/docs
#   ./run.sh build      build only
# Missing Debian packages are installed with apt-get (through sudo when not root).
set -euo pipefail
cd "$(dirname "$0")"

PACKAGES=(build-essential cmake ninja-build pkg-config binutils
          libgtest-dev libgmock-dev libbenchmark-dev libintelrdfpmath-dev libcli11-dev nlohmann-json3-dev python3
          librsvg2-bin python3-cffi python3-numpy python3-matplotlib python3-pytest
          help2man clang libclang-rt-14-dev)
PACKAGES+=(python3-scipy python3-venv python3-setuptools python3-wheel python3-pip python3-ply python3-pycparser python3-cffi-backend)  # Python: pip install tests offline, chi-square reference
PACKAGES+=(libsqlite3-dev libpq-dev postgresql python3-psycopg2)  # the record (and reading it from Python)
PACKAGES+=(libcpp-httplib-dev chromium chromium-driver python3-selenium)  # the panel: its HTTP server and browser tests
PACKAGES+=(python3-jsonschema)  # the CLI tests validate every --json document against schemas/bertkit-cli.schema.json

PACKAGES+=(doxygen man-db)  # the API reference; man pages read in the installed-tools test
PACKAGES+=(iproute2 nftables)  # the lossy-network test: two network namespaces and packet loss between them

install_missing() {
  local missing=()
  for p in "${PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "installing: ${missing[*]}"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

build() {  # build DIR [cmake options...] [--target TARGET]
  local dir=$1; shift
  local options=() target=()
  while [ $# -gt 0 ]; do
    if [ "$1" = --target ]; then target=(--target "$2"); shift 2; else options+=("$1"); shift; fi
  done
  cmake -S . -B "$dir" -G Ninja "${options[@]}" >/dev/null
  cmake --build "$dir" --parallel "${target[@]}"
}

jobs=$(nproc 2>/dev/null || echo 2)
case "${1:-demo}" in
  demo)
    install_missing
    build build
    exec ./build/tools/bertkit demo "${@:2}"
    ;;
  test)
    install_missing
    build build
    # A test timed against a real time-out that a loaded machine starved is run once more
    # (a fault that fails both times still fails).
    ctest --test-dir build --output-on-failure -j "$jobs" --repeat until-pass:2
    ;;
  test-asan)
    install_missing
    build build-asan -DBERTKIT_SANITIZE=ON -DBERTKIT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # Optimised with debug information, so that runs timed against the simulator's real
    # time-outs keep their timing under the sanitizers. Python cannot load a
    # sanitizer-instrumented library (the record's Python read-back). Tests timed against
    # real time-outs may be starved by the parallel sanitizer processes: a failing test is
    # run again, up to three times in all (a fault that fails every time still fails).
    ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
      ctest --test-dir build-asan --output-on-failure -j "$jobs" --repeat until-pass:3 \
        -E 'PythonReadsTheSameNumbers'
    ;;
  test-tsan)
    install_missing
    build build-tsan -DBERTKIT_TSAN=ON -DBERTKIT_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
    # Checks that load the library into an uninstrumented program (python3, the installed
    # package's consumer) cannot run against a ThreadSanitizer build; the command-line
    # tests (Cli*, Examples*: single-threaded programs run as processes, some of them
    # timed against the simulator's real-time clock) run in the plain and ASan suites.
    # Threads still running at exit are not races: only races and lock faults fail.
    TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 report_thread_leaks=0" \
      ctest --test-dir build-tsan --output-on-failure -j "$jobs" --repeat until-pass:3 \
        -E '^(installed_package|installed_tools|python_suite)$|^(Cli|Examples)|PythonReadsTheSameNumbers'
    ;;
  fuzz)
    install_missing
    CC=clang CXX=clang++ build build-fuzz -DBERTKIT_FUZZ=ON -DBERTKIT_TESTS=OFF -DBERTKIT_BENCH=OFF \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo --target fuzz_targets
    exec ./fuzz/run_all.sh build-fuzz/fuzz "${2:-30}"
    ;;
  docs)
    install_missing
    rm -rf build/docs && mkdir -p build/docs
    BERTKIT_SOURCE=$PWD BERTKIT_DOCS_OUT=$PWD/build/docs doxygen docs/Doxyfile
    if [ -s build/docs/warnings.txt ]; then cat build/docs/warnings.txt >&2; exit 1; fi
    echo "API reference: build/docs/html/index.html"
    ;;
  build)
    install_missing
    build build
    ;;
  *)
    echo "usage: $0 demo|test|test-asan|test-tsan|fuzz [SECONDS]|docs|build" >&2
    exit 2
    ;;
esac
