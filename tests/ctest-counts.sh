#!/usr/bin/env bash
# Reads a ctest log and prints "PASSED FAILED SKIPPED". ctest's own line
# ("100% tests passed, 0 tests failed out of N") counts a skipped test as
# passed; here it is counted apart, from the list of tests that did not run.
# Exits 1 when the log has no summary line.
set -uo pipefail
log=$1
line=$(grep -E '[0-9]+% tests passed, [0-9]+ tests? failed out of [0-9]+' "$log" | tail -n 1)
[ -n "$line" ] || exit 1
failed=$(echo "$line" | sed -E 's/.* ([0-9]+) tests? failed out of ([0-9]+).*/\1/')
all=$(echo "$line" | sed -E 's/.* failed out of ([0-9]+).*/\1/')
# The list follows the last summary line; a rerun (--repeat) lists a test
# once.
skipped=$(awk '/tests? passed, [0-9]+ tests? failed out of/ { n = 0; listing = 0 }
  /^The following tests did not run:/ { listing = 1; next }
  listing && /^[[:space:]]+[0-9]+ - .*\(Skipped\)[[:space:]]*$/ { n++ }
  END { print n + 0 }' "$log")
echo "$((all - failed - skipped)) $failed $skipped"
