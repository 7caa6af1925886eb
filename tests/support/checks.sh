# shellcheck shell=bash
# The checks of every shell test and the one line that sums them up. Source
# this file from bash, then:
#
#   pass TITLE                         # a check that held
#   fail TITLE [REASON]                # one that did not
#   check TITLE COMMAND...             # passes when the command succeeds (its
#                                      # output is shown below, indented); its
#                                      # output, on one line, is the reason
#                                      # otherwise
#   check_equal TITLE EXPECTED ACTUAL  # passes when the two are the same text
#   checks_list                        # every result again, one a line
#   checks_summary WORD                # "WORD: N passed, N failed"; its status
#                                      # fails when any check failed
#
# Each check prints "PASS: TITLE" or "FAIL: TITLE: REASON" as it is made.
# With checks_stderr naming a file, a failure also shows its first lines (the
# standard error of the program the check ran). The counters are
# checks_passed and checks_failed; pass and fail return 0, so that a script
# under `set -e` goes on to its next check.

checks_passed=0
checks_failed=0
checks_results=()
checks_stderr=

pass() {
  checks_passed=$((checks_passed + 1))
  checks_results+=("PASS: $1")
  echo "PASS: $1"
}

fail() {
  local line="FAIL: $1${2:+: $2}"
  checks_failed=$((checks_failed + 1))
  checks_results+=("$line")
  echo "$line"
  if [[ -n $checks_stderr && -s $checks_stderr ]]; then
    sed 's/^/    stderr: /' "$checks_stderr" | head -n 20
  fi
  return 0
}

# The command runs in this shell (what it starts or sets stays for the next
# check); its output goes to a file of its own, read once it has ended.
check() {
  local title=$1 output_file output
  shift
  output_file=$(mktemp "${TMPDIR:-/tmp}/check-output.XXXXXX") || {
    fail "$title" "no temporary file for its output"
    return 0
  }
  if "$@" >"$output_file" 2>&1; then
    pass "$title"
    sed 's/^/    /' "$output_file"
  else
    output=$(cat "$output_file")
    fail "$title" "${output//$'\n'/ }"
  fi
  rm -f "$output_file"
}

check_equal() {
  if [[ $2 == "$3" ]]; then
    pass "$1"
  else
    fail "$1"
    printf '    expected: %q\n    actual:   %q\n' "$2" "$3"
  fi
}

checks_list() {
  ((${#checks_results[@]} > 0)) && printf '  %s\n' "${checks_results[@]}"
  return 0
}

checks_summary() {
  echo "$1: $checks_passed passed, $checks_failed failed"
  ((checks_failed == 0))
}
