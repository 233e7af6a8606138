# Shell functions over what ctest leaves in a build folder, shared by
# scripts/run-ctest and scripts/stress (source it; it defines nothing else).

# ctest_forget_failed <build folder>: call before a ctest run: ctest leaves
# the list of failed tests of an earlier run in place when none fails.
ctest_forget_failed() {
  rm -f "$1/Testing/Temporary/LastTestsFailed.log"
}

# ctest_failed <build folder>: the names of the tests the last ctest run in
# that folder failed, one a line.
ctest_failed() {
  local list="$1/Testing/Temporary/LastTestsFailed.log"
  [ -f "$list" ] || return 0
  sed -n 's/^[0-9]*://p' "$list"
}

# ctest_output <build folder> <test name>: that test's whole output in the
# last ctest run (LastTest.log keeps it untruncated).
ctest_output() {
  awk -v name="$2" '
    !inside && $0 ~ /^[0-9]+\/[0-9]+ Test: / {
      line = $0; sub(/^[0-9]+\/[0-9]+ Test: /, "", line)
      found = line == name; next
    }
    found && !inside && $0 == "Output:" { inside = 1; getline; next }
    inside {
      if ($0 ~ /<end of output>$/) {
        sub(/<end of output>$/, "")
        if ($0 != "") print
        exit
      }
      print
    }' "$1/Testing/Temporary/LastTest.log"
}

# tracer_fault_only: reads a failed test's output and succeeds, printing the
# reason, only when the leak checker's own tracer faulted at exit in a
# process that otherwise passed. Any failed assertion, sanitizer report or
# crash in the same output keeps the failure.
tracer_fault_only() {
  local output
  output="$(cat)"
  local fault="LeakSanitizer has encountered a fatal error"
  grep -qF "$fault" <<<"$output" || return 1
  local marker
  for marker in '[  FAILED  ]' 'ERROR: AddressSanitizer' 'AddressSanitizer:DEADLYSIGNAL' \
                'ERROR: LeakSanitizer' 'ERROR: UndefinedBehaviorSanitizer' 'runtime error:' \
                'SUMMARY: ' 'Segmentation fault' 'terminate called'; do
    grep -qF -- "$marker" <<<"$output" && return 1
  done
  # A GoogleTest process that began must have ended its run with a pass.
  if grep -qF '[==========]' <<<"$output" && ! grep -qF '[  PASSED  ]' <<<"$output"; then return 1; fi
  local line
  line="$(grep -F -m1 'Tracer caught signal' <<<"$output" || true)"
  echo "the leak checker's tracer faulted at exit${line:+ ($line)}"
}
