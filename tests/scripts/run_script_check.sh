#!/usr/bin/env bash
# ./run builds in the project folder and plays in the caller's folder: a
# relative show path given to it means what it means where it was called,
# also when it is started through a link.
# The script runs as it is, copied into a scratch project whose build steps
# are stubs (no install, no build: each records the folder it ran in) and
# whose player records its folder and whether each argument names a file
# there.
#
#   run_script_check.sh <run>
set -uo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/run-script-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT

project="$work/project"
caller="$work/caller folder"
log="$work/log"
mkdir -p "$project/scripts" "$project/build/release/bin" "$work/stubs" "$caller/shows"
cp "$script" "$project/run"
chmod 755 "$project/run"
: > "$caller/shows/a.glmav"
: > "$caller/shows/my show.glmav"

stub() {  # stub <path> <what it records>
  printf '#!/bin/sh\n{ %s; } >> "%s"\n' "$2" "$log" > "$1"
  chmod 755 "$1"
}
stub "$project/scripts/install-deps" 'echo "install-deps in $PWD"'
stub "$work/stubs/cmake" 'echo "cmake in $PWD"'
stub "$project/build/release/bin/vesperine-demo" 'echo "demo in $PWD"'
stub "$project/build/release/bin/vesperine" \
  'echo "player in $PWD"; for a in "$@"; do if [ -f "$a" ]; then echo "file $a"; else echo "word $a"; fi; done'

failed=0
# check <name> <expected log> <folder> <command...>
check() {
  local name="$1" expected="$2" folder="$3"
  shift 3
  : > "$log"
  (cd "$folder" && PATH="$work/stubs:$PATH" "$@") > "$work/out" 2>&1
  local status=$?
  if [ "$status" -ne 0 ] || [ "$(cat "$log")" != "$(printf "$expected")" ]; then
    echo "FAILED $name (exit $status)"
    echo "expected:"; printf "$expected\n"
    echo "got:"; cat "$log"; cat "$work/out"
    failed=1
  else
    echo "ok $name"
  fi
}

built="install-deps in $project\ncmake in $project\ncmake in $project\n"
check RelativeShow "${built}player in $caller\nfile shows/a.glmav" "$caller" "$project/run" shows/a.glmav
check ScriptByRelativePath "${built}player in $caller\nfile shows/my show.glmav\nword -slide\nword 2" \
  "$caller" ../project/run "shows/my show.glmav" -slide 2
check AbsoluteShow "${built}player in $project\nfile $caller/shows/a.glmav" "$project" ./run "$caller/shows/a.glmav"
check Demo "${built}demo in $caller" "$caller" "$project/run"
# Started through a link elsewhere: the project is where the link leads.
ln -s "$project/run" "$work/linked run"
check ThroughALink "${built}player in $caller\nfile shows/a.glmav" "$caller" "$work/linked run" shows/a.glmav
exit "$failed"
