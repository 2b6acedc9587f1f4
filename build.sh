#!/usr/bin/env bash
# Set-up, build and run for a fresh Debian machine (as root, or with sudo available).
#   ./build.sh station   build, then run a scan on the simulated station
#   ./build.sh test      build and run all tests, then with address and UB sanitizers, then the
#                        tests without Qt with the thread sanitizer
#   ./build.sh bench     build and run the benchmarks
#   ./build.sh fuzz [NAME] [SECONDS]   build the libFuzzer targets with clang and run them
#   ./build.sh package   build the Debian packages (build-package/*.deb), then check them with lintian
#   ./build.sh deps      install the Debian packages only
# LX_JOBS=N limits the parallel build jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")"
top=$(pwd)
jobs=${LX_JOBS:-$(nproc)}

packages=(build-essential cmake ninja-build pkg-config libgtest-dev libgmock-dev libbenchmark-dev
          qt6-base-dev clang libclang-rt-dev clang-format liblua5.4-dev python3-can
          libtango-dev python3-tango mariadb-server tango-db tango-accesscontrol python3-taurus)
# What the package step needs besides.
package_tools=(help2man lintian dpkg-dev fakeroot file)

deps() {
    local missing=()
    for p in "${packages[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    echo "Installing: ${missing[*]}"
    # The Tango database packages would configure a system database through dbconfig-common:
    # the tests run a database of their own, so leave the system one alone.
    echo "tango-db tango-db/dbconfig-install boolean false" | $sudo debconf-set-selections
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
}

# configure DIR [cmake options...]
configure() {
    local dir=$1
    shift
    cmake -S "$top" -B "$dir" -G Ninja "$@" >/dev/null
}

build() {
    configure "$top/build"
    cmake --build "$top/build" -j "$jobs"
}

station() {
    deps
    build
    "$top/tools/station-demo.sh" "$top/build"
}

# run_tests DIR [ctest options...]
run_tests() {
    local dir=$1
    shift
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 "$@"
}

tests() {
    deps
    build
    run_tests "$top/build"
    configure "$top/build-asan" -DLX_SANITIZE=ON -DLX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$top/build-asan" -j "$jobs"
    # The documentation's commands run once, in the plain build: the sanitizer runtimes do not load
    # into the interpreters and the uninstrumented programs some of them start. So do the
    # laboratory's long runs (faults in the middle, the soak): minutes each under a sanitizer.
    ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=print_stacktrace=1 run_tests "$top/build-asan" -LE '^docs$' \
        -E '^Lab(Misbehaviour|Soak)\.'
    # The suites without Qt under the thread sanitizer (timed locks it understands: LX_TSAN).
    configure "$top/build-tsan" -DLX_TSAN=ON -DLX_QT=OFF -DLX_BENCH=OFF -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$top/build-tsan" -j "$jobs"
    # The Python client cannot load the instrumented stand-in into an uninstrumented interpreter.
    TSAN_OPTIONS=second_deadlock_stack=1 run_tests "$top/build-tsan" -LE '^docs$' \
        -E '^(PythonCanClient$|Lab(Misbehaviour|Soak)\.)'
}

bench() {
    deps
    configure "$top/build-bench" -DCMAKE_BUILD_TYPE=Release
    cmake --build "$top/build-bench" -j "$jobs"
    local found=0
    for b in "$top"/build-bench/bin/bench_*; do
        [ -x "$b" ] || continue
        found=1
        echo "== $(basename "$b")"
        LX_LIBRARY_PATH="$top/build-bench/lib" LX_LOG_DIR="$top/build-bench/bench-logs" "$b"
    done
    [ $found -eq 1 ] || echo "no benchmarks built"
}

fuzz() {
    deps
    local name=${1:-} seconds=${2:-30}
    configure "$top/build-fuzz" -DLX_FUZZ=ON -DLX_BENCH=OFF -DLX_QT=OFF \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug
    cmake --build "$top/build-fuzz" -j "$jobs"
    for f in "$top"/build-fuzz/bin/fuzz_*; do
        [ -x "$f" ] || continue
        [ -n "$name" ] && [ "$(basename "$f")" != "$name" ] && continue
        echo "== $(basename "$f") for ${seconds}s"
        "$f" -max_total_time="$seconds" -print_final_stats=1
    done
}

# The packages, built for /usr from a build folder of their own.
package() {
    deps "${package_tools[@]}"
    configure "$top/build-package" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DLX_MANPAGES=ON -DLX_BENCH=OFF
    cmake --build "$top/build-package" -j "$jobs"
    rm -f "$top"/build-package/*.deb
    (cd "$top/build-package" && cpack -G DEB)
    ls -l "$top"/build-package/*.deb
    lintian --fail-on error \
        "$top"/build-package/*.deb
}

case "${1:-}" in
    deps) deps ;;
    station) station ;;
    test) tests ;;
    bench) bench ;;
    fuzz) shift; fuzz "$@" ;;
    package) package ;;
    *) sed -n '2,10p' "$0"; exit 2 ;;
esac
