# Shared steps of the sanitizer stages (sourced by scripts/test-asan and scripts/test-tsan).
#
# Each stage configures its own build directory with SANITIZE=<list>, builds only the targets
# whose tests it runs, and runs ctest with every sanitizer writing its reports into
# <build>/sanitizer-reports. A report fails the stage even when the test that provoked it passed
# (a daemon that dies at shutdown after its test already succeeded, for example).

supp_dir="$PWD/scripts/sanitizers"

# configure_sanitized BUILD_DIR SANITIZERS OPTIMIZATION
configure_sanitized() {
  cmake -S . -B "$1" -G Ninja -DSANITIZE="$2" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" >/dev/null
}

# run_sanitized_ctest BUILD_DIR CTEST_ARGS...: runs ctest, then fails on any sanitizer report.
run_sanitized_ctest() {
  # Absolute: ctest runs each test in its own directory.
  local build_dir="$1" reports="$PWD/$1/sanitizer-reports" status=0
  shift
  rm -rf "$reports" && mkdir -p "$reports"
  local common="log_path=$reports/report:log_exe_name=1"
  ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:strict_init_order=1:suppressions=$supp_dir/asan.supp" \
  LSAN_OPTIONS="suppressions=$supp_dir/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1:suppressions=$supp_dir/ubsan.supp" \
  TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp_dir/tsan.supp" \
    ctest --test-dir "$build_dir" --output-on-failure -j "${TEST_JOBS:-$(nproc)}" "$@" || status=$?
  if compgen -G "$reports/report*" >/dev/null; then
    echo "Sanitizer reports in $reports:" >&2
    cat "$reports"/report* >&2
    status=1
  fi
  return $status
}
