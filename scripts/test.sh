#!/usr/bin/env bash
# One command on a fresh machine: install, build and run the whole test suite.
#   1. release build and its tests
#   2. the tests again, built with AddressSanitizer and UndefinedBehaviorSanitizer
#   3. the state fuzzer (clang, libFuzzer) for a bounded time
# TALVO_BUILD_PREFIX names the build directories (default build, build-asan,
# build-fuzz); TALVO_SKIP_DEPS=1 skips the package installation; TALVO_JOBS sets how
# many compilers and tests run at once (default: one per core).
set -euo pipefail
cd "$(dirname "$0")/.."
[ "${TALVO_SKIP_DEPS:-0}" = 1 ] || scripts/install-deps.sh

prefix="${TALVO_BUILD_PREFIX:-build}"
jobs="${TALVO_JOBS:-$(nproc)}"
export CCACHE_BASEDIR="$(cd .. && pwd)"
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-5G}"

# GUI tests need a display with a window manager on it (a plug-in view embedded
# on a bare X server makes the framework abort); each stage gets a fresh one.
with_display="$PWD/scripts/with-display.sh"

stage_start=0
stage() {
    echo "== $1"
    stage_start=$SECONDS
}
stage_done() { echo "   done in $((SECONDS - stage_start)) s"; }

# Sanitizer builds: -O1 with line tables (enough for the reports' stack traces, and a
# fifth quicker to build than full debug information), assertions kept (no NDEBUG).
sanitizer_flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1"
                 "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1")

# The benchmarks are compiled in the sanitizer stage, where they link without
# link-time optimisation: three more LTO links would be nearly a third of the release build
# on two cores, and CI runs no benchmark.
stage "release build"
scripts/build.sh "$prefix" -DTALVO_BUILD_BENCH=OFF
stage_done

stage "release tests"
(cd "$prefix" && "$with_display" ctest --output-on-failure --no-tests=error --timeout 600 -j "$jobs")
stage_done

stage "sanitizer build (address, undefined)"
scripts/build.sh "$prefix-asan" -DTALVO_SANITIZE=address,undefined "${sanitizer_flags[@]}"
stage_done

# intercept_tls_get_addr=0: GCC 12's runtime takes a thread-local block of a module
# loaded at run time (the plug-in in the host tests) for one with an old glibc header
# when it happens to sit 16 bytes into a page, and its leak check then dies at exit
# ("Tracer caught signal 11") after a test has passed: rare, but a failed run.
stage "sanitizer tests"
(cd "$prefix-asan" &&
    ASAN_OPTIONS=detect_leaks=1:strict_init_order=1:intercept_tls_get_addr=0 \
    UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    "$with_display" ctest --output-on-failure --no-tests=error --timeout 900 -j "$jobs")
stage_done

stage "fuzzer build (clang, libFuzzer)"
CC=clang CXX=clang++ cmake -S . -B "$prefix-fuzz" -G Ninja -DTALVO_FUZZ=ON -DTALVO_BUILD_TESTS=OFF \
    -DTALVO_BUILD_BENCH=OFF "${sanitizer_flags[@]}" >/dev/null
cmake --build "$prefix-fuzz" --parallel "$jobs" --target talvo_state_fuzzer
stage_done

stage "state fuzzing, 60 s"
fuzzer="$(cd "$prefix-fuzz/fuzz" && pwd)/talvo_state_fuzzer"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r fuzz/corpus "$work/corpus" # the fuzzer adds to its corpus; the repository's stays as it is
if ! (cd "$work" && "$fuzzer" -max_total_time=60 -timeout=10 \
        -artifact_prefix="$work/" -print_final_stats=1 corpus >"$work/fuzz.log" 2>&1); then
    tail -n 80 "$work/fuzz.log"
    for artefact in "$work"/crash-* "$work"/timeout-* "$work"/leak-* "$work"/oom-*; do
        if [ -e "$artefact" ]; then
            echo "-- $(basename "$artefact"), base64:"
            base64 "$artefact"
        fi
    done
    echo "state fuzzer failed"
    exit 1
fi
grep -E "^stat::number_of_executed_units|^stat::peak_rss_mb" "$work/fuzz.log" || true
stage_done
