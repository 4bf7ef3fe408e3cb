# Helpers shared by the install tests. Sourced, not run.

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Exit 77 (ctest: skipped) when a tool that the test needs is not installed,
# so that a missing tool shows up as a skip rather than as a pass.
need() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "SKIP: $tool is not installed"; exit 77; }
  done
}

# Runs an installed lanxfer once without arguments: it must print its banner
# and "Copy Parameters Missing" and end with status 1.
expect_runs_without_arguments() {
  binary=$1
  [ -x "$binary" ] || fail "$binary is not an executable file"
  out=$("$binary" </dev/null 2>&1) && rc=0 || rc=$?
  [ "$rc" -eq 1 ] || fail "$binary without arguments exited $rc, expected 1; it printed: $out"
  printf '%s\n' "$out" | grep -q 'LANXFER.EXE \[source\] \[destination\]' ||
    fail "$binary printed no banner: $out"
  printf '%s\n' "$out" | grep -q '^Copy Parameters Missing' ||
    fail "$binary did not say that the parameters are missing: $out"
}
