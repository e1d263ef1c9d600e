# Shared steps of the sanitizer stages (sourced by scripts/test-asan and scripts/test-tsan).
#
# Each stage configures its own build directory with SANITIZE=<list>, builds only the targets
# whose tests it runs, and runs ctest with every sanitizer writing its reports into one folder.
# A report fails the stage even when the test that provoked it passed (a daemon that dies at
# shutdown after its test already succeeded, for example); the reports are kept afterwards in
# <build>/sanitizer-reports.

supp_dir="$PWD/scripts/sanitizers"

# configure_sanitized BUILD_DIR SANITIZERS OPTIMIZATION
configure_sanitized() {
  cmake -S . -B "$1" -G Ninja -DSANITIZE="$2" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" \
    -DCMAKE_C_FLAGS_RELWITHDEBINFO="$3 -g1 -DNDEBUG" >/dev/null
}

# run_sanitized_ctest BUILD_DIR CTEST_ARGS...: runs ctest, then fails on any sanitizer report.
run_sanitized_ctest() {
  local build_dir="$1" kept="$PWD/$1/sanitizer-reports" status=0
  shift
  # Some tests run the daemon as another user, which may not enter the clone's folders: the
  # reports and the suppression files they read live in a folder of this run that every user
  # can write to and nobody can delete from but the owner (mode 1777, like /tmp itself).
  local run_dir
  run_dir=$(mktemp -d "${TMPDIR:-/tmp}/sanitizer-run.XXXXXX")
  chmod 1777 "$run_dir"
  mkdir -m 1777 "$run_dir/reports"
  cp "$supp_dir"/*.supp "$run_dir/"
  chmod 0644 "$run_dir"/*.supp
  local reports="$run_dir/reports" supp="$run_dir"
  local common="log_path=$reports/report:log_exe_name=1"
  ASAN_OPTIONS="$common:detect_leaks=1:check_initialization_order=1:strict_init_order=1:suppressions=$supp/asan.supp" \
  LSAN_OPTIONS="suppressions=$supp/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="$common:print_stacktrace=1:halt_on_error=1:suppressions=$supp/ubsan.supp" \
  TSAN_OPTIONS="$common:halt_on_error=1:second_deadlock_stack=1:suppressions=$supp/tsan.supp" \
    ctest --test-dir "$build_dir" --output-on-failure -j "${TEST_JOBS:-$(nproc)}" "$@" || status=$?
  rm -rf "$kept" && mkdir -p "$kept"
  if compgen -G "$reports/report*" >/dev/null; then
    cp "$reports"/report* "$kept/"
    echo "Sanitizer reports (kept in $kept):" >&2
    cat "$reports"/report* >&2
    status=1
  fi
  rm -rf "$run_dir"
  return $status
}
