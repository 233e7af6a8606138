#!/usr/bin/env bash
# ./run builds in the project folder and plays in the caller's folder: a
# relative show path given to it means what it means where it was called,
# also when it is started through a link. It installs and builds only when
# a file of the project changed since its last build, and what it and the
# build say stays off the standard output, which is the player's.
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
# The build's own lines, as ninja writes them on its standard output.
echo 'echo "[1/1] Linking CXX executable bin/vesperine"' >> "$work/stubs/cmake"
stub "$project/build/release/bin/vesperine-demo" 'echo "demo in $PWD"'
stub "$project/build/release/bin/vesperine" \
  'echo "player in $PWD"; for a in "$@"; do if [ -f "$a" ]; then echo "file $a"; else echo "word $a"; fi; done'

failed=0
# check <name> <expected log> <folder> <command...>: the log of one run, and
# nothing on its standard output but the player's ("player in" and the
# rest of its lines go to the log).
check() {
  local name="$1" expected="$2" folder="$3"
  shift 3
  : > "$log"
  (cd "$folder" && PATH="$work/stubs:$PATH" "$@") > "$work/out" 2> "$work/err"
  local status=$?
  if [ "$status" -ne 0 ] || [ "$(cat "$log")" != "$(printf "$expected")" ] || [ -s "$work/out" ]; then
    echo "FAILED $name (exit $status)"
    echo "expected:"; printf "$expected\n"
    echo "got:"; cat "$log"; echo "standard output:"; cat "$work/out"; cat "$work/err"
    failed=1
  else
    echo "ok $name"
  fi
}

built="install-deps in $project\ncmake in $project\ncmake in $project\n"
# The first run of each builds: nothing was built before.
fresh() { rm -f "$project/build/release/run-built"; }
fresh
check RelativeShow "${built}player in $caller\nfile shows/a.glmav" "$caller" "$project/run" shows/a.glmav
fresh
check ScriptByRelativePath "${built}player in $caller\nfile shows/my show.glmav\nword -slide\nword 2" \
  "$caller" ../project/run "shows/my show.glmav" -slide 2
fresh
check AbsoluteShow "${built}player in $project\nfile $caller/shows/a.glmav" "$project" ./run "$caller/shows/a.glmav"
fresh
check Demo "${built}demo in $caller" "$caller" "$project/run"
# Started through a link elsewhere: the project is where the link leads.
fresh
ln -s "$project/run" "$work/linked run"
check ThroughALink "${built}player in $caller\nfile shows/a.glmav" "$caller" "$work/linked run" shows/a.glmav
# Built once, nothing changed: the player starts at once; a file saved
# since builds again.
fresh
check FirstRunBuilds "${built}player in $caller\nfile shows/a.glmav" "$caller" "$project/run" shows/a.glmav
check UnchangedRunsAtOnce "player in $caller\nfile shows/a.glmav" "$caller" "$project/run" shows/a.glmav
touch -d '+2 seconds' "$project/scripts/install-deps"
check ChangedBuildsAgain "${built}player in $caller\nfile shows/a.glmav" "$caller" "$project/run" shows/a.glmav
exit "$failed"
