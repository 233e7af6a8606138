#!/usr/bin/env bash
# cmake/Uninstall.cmake with no install to undo (no record, an empty one, or
# one whose files are gone) says so in one line and succeeds. With one, it
# takes the programs' logs with the programs and names a folder the install
# made that it keeps for someone else's file. Each case is a build folder
# and a prefix made by hand as the install leaves them.
#
#   uninstall_check.sh <cmake/Uninstall.cmake>
set -uo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/uninstall-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
build="$work/build"
prefix="$work/prefix"
bin="$prefix/lib/vesperine/bin"

failed=0
# check <name> <expected output> <expected files left in the work folder>
check() {
  local name="$1" said="$2" left="$3" status=0
  local got
  got=$(cmake -DBUILD_DIR="$build" -P "$script" 2>&1) || status=$?
  local got_left
  got_left=$(cd "$work" && find . -mindepth 1 | sort | tr '\n' ' ')
  if [ "$status" -ne 0 ] || [ "$got" != "$said" ] || [ "$got_left" != "$left" ]; then
    echo "FAILED $name (exit $status)"
    echo "expected:"; echo "$said"; echo "$left"
    echo "got:"; echo "$got"; echo "$got_left"
    failed=1
  else
    echo "ok $name"
  fi
}
reset() { rm -rf "$build" "$prefix"; mkdir -p "$build"; }

reset
check NoInstallRecorded "-- Nothing to uninstall: no install from $build is recorded." "./build "
reset
: > "$build/install_manifest.txt"
check EmptyRecord "-- Nothing to uninstall: none of the files the last install listed is there." "./build "
reset
printf '%s\n' "$bin/vesperine" "$prefix/share/applications/x-vesperine.txt" > "$build/install_manifest.txt"
check FilesAlreadyGone "-- Nothing to uninstall: none of the files the last install listed is there." "./build "

# An install that made the prefix; the player wrote its log (the demo
# wrote none); the user put a file into the folder of the other file.
reset
mkdir -p "$bin" "$prefix/share/notes"
: > "$bin/vesperine"
: > "$bin/vesperine-demo"
: > "$bin/vesperine.log"
: > "$prefix/share/notes/listed"
: > "$prefix/share/notes/the user's"
printf '%s\n' "$bin/vesperine" "$bin/vesperine-demo" "$prefix/share/notes/listed" > "$build/install_manifest.txt"
printf 'prefix %s\n' "$prefix" > "$build/install_record.txt"
for folder in "$prefix" "$prefix/lib" "$prefix/lib/vesperine" "$bin" "$prefix/share" "$prefix/share/notes"; do
  echo "folder $folder" >> "$build/install_record.txt"
done
check LogGoesWithTheProgram "-- Removing: $bin/vesperine
-- Removing: $bin/vesperine-demo
-- Removing: $prefix/share/notes/listed
-- Removing: $bin/vesperine.log
-- Kept: $prefix/share/notes, which holds files the install did not put there
-- Kept: $prefix/share, which holds the folders kept above
-- Removed: $bin
-- Removed: $prefix/lib/vesperine
-- Removed: $prefix/lib
-- Kept: $prefix, which holds the folders kept above" \
  "./build ./prefix ./prefix/share ./prefix/share/notes ./prefix/share/notes/the user's "

# The user's files in folders at several depths (beside the programs' folder,
# in an icon folder and in the theme's folder above it): every folder kept
# is named, the deepest first, each with what keeps it.
reset
icons="$prefix/share/icons/hicolor"
mkdir -p "$bin" "$icons/48x48/apps"
: > "$bin/vesperine"
: > "$icons/48x48/apps/vesperine.png"
: > "$prefix/lib/vesperine/notes"
: > "$icons/48x48/apps/other.png"
: > "$icons/.index.theme"
printf '%s\n' "$bin/vesperine" "$icons/48x48/apps/vesperine.png" > "$build/install_manifest.txt"
printf 'prefix %s\n' "$prefix" > "$build/install_record.txt"
for folder in "$prefix/lib" "$prefix/lib/vesperine" "$bin" "$prefix/share/icons" "$icons" "$icons/48x48" \
              "$icons/48x48/apps"; do
  echo "folder $folder" >> "$build/install_record.txt"
done
check EveryKeptFolderIsNamed "-- Removing: $bin/vesperine
-- Removing: $icons/48x48/apps/vesperine.png
-- Kept: $icons/48x48/apps, which holds files the install did not put there
-- Kept: $icons/48x48, which holds the folders kept above
-- Kept: $icons, which holds files the install did not put there
-- Kept: $prefix/share/icons, which holds the folders kept above
-- Removed: $bin
-- Kept: $prefix/lib/vesperine, which holds files the install did not put there
-- Kept: $prefix/lib, which holds the folders kept above" \
  "./build ./prefix ./prefix/lib ./prefix/lib/vesperine ./prefix/lib/vesperine/notes ./prefix/share ./prefix/share/icons ./prefix/share/icons/hicolor ./prefix/share/icons/hicolor/.index.theme ./prefix/share/icons/hicolor/48x48 ./prefix/share/icons/hicolor/48x48/apps ./prefix/share/icons/hicolor/48x48/apps/other.png "
exit "$failed"
