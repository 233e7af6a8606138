#!/usr/bin/env bash
# scripts/run-ctest reruns a failed test only for the leak tracer's own fault:
# fake tests that fail once, each with one kind of output, must fail the run
# unless that output shows nothing but the tracer's fault.
#
#   run_ctest_check.sh <scripts/run-ctest>
set -uo pipefail
runner="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/run-ctest-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT

tracer='Tracer caught signal 11: addr=0x0 pc=0x4f5070 sp=0x7efd9a5dad30\n==8160==LeakSanitizer has encountered a fatal error.\n==8160==HINT: LeakSanitizer does not work under ptrace (strace, gdb, etc)\n'
began='[==========] Running 2 tests from 1 test suite.\n'
passed="$began[  PASSED  ] 2 tests.\n"
# case | the run's status (0 passes on the rerun) | what the fake test prints
cases="
Tracer|0|$passed$tracer
TracerOutsideGoogleTest|0|$tracer
Assertion|1|$began[  FAILED  ] Suite.Case\n
AssertionAndTracer|1|$began[  FAILED  ] Suite.Case\n$tracer
AddressAndTracer|1|$passed==1==ERROR: AddressSanitizer: heap-use-after-free on address 0x1\n$tracer
UndefinedAndTracer|1|${passed}a.cpp:1:2: runtime error: signed integer overflow\n$tracer
CrashAndTracer|1|${began}AddressSanitizer:DEADLYSIGNAL\n$tracer
UnfinishedAndTracer|1|$began$tracer
Leak|1|$passed==1==ERROR: LeakSanitizer: detected memory leaks\n
Silent|1|
"

cat > "$work/fake.sh" <<'FAKE'
# Fails its first run, printing the case's output, and passes after.
[ -e "$1.ran" ] && exit 0
touch "$1.ran"
cat "$1.out"
exit 1
FAKE
{
  echo 'cmake_minimum_required(VERSION 3.25)'
  echo 'project(fake NONE)'
  echo 'enable_testing()'
} > "$work/CMakeLists.txt"
while IFS='|' read -r name expect output; do
  [ -n "$name" ] || continue
  printf '%b' "$output" > "$work/$name.out"
  echo "add_test(NAME fake.$name COMMAND sh $work/fake.sh $work/$name)" >> "$work/CMakeLists.txt"
done <<<"$cases"
cmake -S "$work" -B "$work/build" > /dev/null || exit 1

fails=0
while IFS='|' read -r name expect output; do
  [ -n "$name" ] || continue
  status=0
  "$runner" "$work/build" -Q -R "^fake\\.$name\$" 2> "$work/$name.err" || status=$?
  [ "$status" -eq 0 ] && got=0 || got=1
  logged=0
  grep -q "fake\\.$name runs once more" "$work/build/Testing/Temporary/Reruns.log" 2> /dev/null && logged=1
  if [ "$got" != "$expect" ] || [ "$logged" = "$expect" ]; then
    echo "$name: run status $status, rerun logged $logged (want $([ "$expect" = 0 ] && echo pass and a logged rerun || echo failure and no rerun))"
    cat "$work/$name.err"
    fails=$((fails + 1))
  fi
done <<<"$cases"
[ "$fails" -eq 0 ] && echo "all cases as expected"
exit $((fails > 0))
