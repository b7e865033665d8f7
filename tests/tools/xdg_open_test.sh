#!/usr/bin/env bash
# A kox: link opened with xdg-open in a bare session, where no desktop is
# named and xdg-open falls back to its own reading of the desktop entry,
# reaches the program that tools/register-links.sh put into the entry: for
# a program folder with a plain path and for one whose path holds a space.
# The program is a stand-in that records its arguments.
#   xdg_open_test.sh <repository root>
set -uo pipefail
register=$1/tools/register-links.sh
scratch=$(mktemp -d /tmp/kox-xdg-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
# xdg-open hands a link to a scheme handler only when there is a display.
if [[ -z ${DISPLAY:-} ]]; then
  echo "FAIL: no DISPLAY; run under the test command"
  exit 1
fi
link='kox://DOWNLOAD/x'
failures=0
fail() {
  echo "FAIL [$case_name]: $*"
  failures=$((failures + 1))
}

# A session that has only what a plain window manager's session has.
bare() {
  env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" ${XAUTHORITY:+XAUTHORITY="$XAUTHORITY"} "$@"
}

n=0
for folder in "plain/bin" "Program Files/KOX (copy)/bin"; do
  n=$((n + 1))
  case_name=$folder
  home=$scratch/home$n
  program=$scratch/$folder
  record=$scratch/argv$n
  mkdir -p "$home" "$program"
  printf '#!/bin/sh\nprintf "%%s\\n" "$@" >%q\n' "$record" >"$program/KoxGet"
  chmod 755 "$program/KoxGet"

  bare "$register" "$program/KoxGet" || fail "register-links.sh exited with $?"
  entry=$home/.local/share/applications/koxget.desktop
  [[ -f $entry ]] || { fail "no desktop entry in $entry"; continue; }
  desktop-file-validate "$entry" || fail "the entry does not validate"
  grep -q ' ' <<<"$(grep '^Exec=' "$entry" | sed 's/^Exec=//; s/ %u$//')" &&
    fail "Exec names the program by a path with a space: $(grep '^Exec=' "$entry")"

  output=$(bare xdg-open "$link" 2>&1)
  rc=$?
  ((rc == 0)) || fail "xdg-open exited with $rc: $output"
  if [[ ! -f $record ]]; then
    fail "the program was not started ($(grep '^Exec=' "$entry"))"
  elif [[ $(cat "$record") != "$link" ]]; then
    fail "the program got the arguments [$(tr '\n' ' ' <"$record")]"
  fi
done

if ((failures > 0)); then
  exit 1
fi
echo "PASS"
