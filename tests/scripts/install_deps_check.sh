#!/usr/bin/env bash
# scripts/install-deps asks the package manager only for packages whose
# files are not in place: a package dpkg lists as installed, held, or
# installed with its triggers still to run counts as present (another
# installation holding the lock must not make it fail); one half-configured,
# unpacked, removed or unknown is installed. The script runs as it is, with
# a stub dpkg-query on PATH answering each package's status from the case's
# table, and stub apt-get and sudo recording their calls.
#
#   install_deps_check.sh <scripts/install-deps>
set -uo pipefail
script="$1"
work="$(mktemp -d "${TMPDIR:-/tmp}/install-deps-check.XXXXXX")"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/stubs"
log="$work/log"
statuses="$work/statuses"

# dpkg-query -W -f=FORMAT PACKAGE...: a line "package want flag status" for
# each package the table names (every other one is installed); "absent"
# leaves the package out, as dpkg-query does for a name it never saw.
cat > "$work/stubs/dpkg-query" <<STUB
#!/usr/bin/env bash
declare -A table
while read -r p s; do table[\$p]=\$s; done < "$statuses"
status=0
for p in "\$@"; do
  case "\$p" in -*) continue ;; esac
  s=\${table[\$p]:-}
  if [ "\$s" = absent ]; then
    echo "dpkg-query: no packages found matching \$p" >&2
    status=1
  else
    echo "\$p \${s:-install ok installed}"
  fi
done
exit \$status
STUB
printf '#!/bin/sh\necho "apt-get $*" >> "%s"\n' "$log" > "$work/stubs/apt-get"
printf '#!/bin/sh\n"$@"\n' > "$work/stubs/sudo"
chmod 755 "$work/stubs/"*

# case | package | its status | what is installed (empty: nothing asked)
cases="
Installed|libsdl2-dev|install ok installed|
TriggersPending|libsdl2-dev|install ok triggers-pending|
TriggersAwaited|cmake|install ok triggers-awaited|
Held|mold|hold ok installed|
RemovalChosenStillInstalled|xdg-utils|deinstall ok installed|
HalfConfigured|libsdl2-dev|install ok half-configured|libsdl2-dev
Unpacked|cmake|install ok unpacked|cmake
TriggersPendingNeedingReinstall|mold|install reinstreq triggers-pending|mold
ConfigFilesOnly|xdg-utils|deinstall ok config-files|xdg-utils
NotInstalled|libsdl2-dev|unknown ok not-installed|libsdl2-dev
Unknown|libsdl2-dev|absent|libsdl2-dev
"
failed=0
while IFS='|' read -r name package status wanted; do
  [ -n "$name" ] || continue
  echo "$package $status" > "$statuses"
  : > "$log"
  PATH="$work/stubs:$PATH" bash "$script" > "$work/out" 2>&1
  result=$?
  got=""
  if [ -s "$log" ]; then
    # The packages of the install call (after apt-get's options).
    got=$(grep '^apt-get .*install ' "$log" | sed 's/.*--no-install-recommends //')
  fi
  if [ "$result" -ne 0 ] || [ "$got" != "$wanted" ] || { [ -z "$wanted" ] && [ -s "$log" ]; }; then
    echo "FAILED $name: exit $result, installed '$got' (want '$wanted')"
    cat "$log" "$work/out"
    failed=1
  else
    echo "ok $name"
  fi
done <<<"$cases"
exit "$failed"
