#!/usr/bin/env bash
# tools/setup.sh against stand-ins for dpkg-query, apt-get and sudo, with its
# service-start guard in a scratch folder: the guard is there while packages
# install and gone afterwards, however the install ends, and one that was
# there before is left exactly as it was.
#   setup_guard_test.sh <repository root>
set -uo pipefail
setup=$1/tools/setup.sh
scratch=$(mktemp -d /tmp/kox-setup-test.XXXXXX)
trap 'rm -rf "$scratch"' EXIT
shims=$scratch/bin
mkdir -p "$shims"

# dpkg-query: every package is missing unless FAKE_INSTALLED is set.
cat >"$shims/dpkg-query" <<'EOF'
#!/bin/sh
[ -n "${FAKE_INSTALLED:-}" ] && printf 'install ok installed'
EOF
# apt-get: records each call and what the guard was at that moment; an
# install then passes, fails, or waits to be interrupted (FAKE_APT).
cat >"$shims/apt-get" <<'EOF'
#!/bin/sh
{
  printf '%s:' "$1"
  if [ -e "$KOX_SETUP_GUARD" ]; then
    [ -x "$KOX_SETUP_GUARD" ] && "$KOX_SETUP_GUARD" ngircd start
    printf 'guard-refuses-%s\n' "$?"
  else
    echo no-guard
  fi
} >>"$FAKE_LOG"
[ "$1" = install ] || exit 0
case $FAKE_APT in
  fail) exit 100 ;;
  hang) : >"$FAKE_LOG.installing"; exec sleep infinity ;;
esac
EOF
printf '#!/bin/sh\nexec "$@"\n' >"$shims/sudo"
chmod 755 "$shims"/*

failures=0
fail() {
  echo "FAIL $name: $*"
  failures=$((failures + 1))
}

# Waits (up to 30 s) for the stand-in install to start.
wait_for_file() {
  local i
  for ((i = 0; i < 3000; i++)); do
    [ -e "$1" ] && return 0
    sleep 0.01
  done
  return 1
}

# name | guard before (none, file or dangling link) | setup.sh arguments |
# what apt-get does (ok, fail, fail-update, hang, or none when nothing is
# missing) | signal sent during the install | expected exit status | expected
# apt-get log
cases=(
  "installs|none||ok||0|update:guard-refuses-101 install:guard-refuses-101"
  "installs for the tests|none|--test|ok||0|update:guard-refuses-101 install:guard-refuses-101"
  "keeps an existing guard|file||ok||0|update:guard-refuses-7 install:guard-refuses-7"
  "keeps an existing dangling link|link||ok||0|update:no-guard install:no-guard"
  "install fails|none||fail||100|update:guard-refuses-101 install:guard-refuses-101"
  "update fails|none||fail-update||100|update:guard-refuses-101"
  "existing guard, install fails|file||fail||100|update:guard-refuses-7 install:guard-refuses-7"
  "interrupted|none||hang|INT|130|update:guard-refuses-101 install:guard-refuses-101"
  "terminated|none||hang|TERM|143|update:guard-refuses-101 install:guard-refuses-101"
  "hung up|none||hang|HUP|129|update:guard-refuses-101 install:guard-refuses-101"
  "existing guard, interrupted|file||hang|INT|130|update:guard-refuses-7 install:guard-refuses-7"
  "nothing missing|none||none||0|"
  "check, one missing|none|--test --check|ok||1|"
  "check, nothing missing|none|--test --check|none||0|"
)

for row in "${cases[@]}"; do
  IFS='|' read -r name before arguments apt signal expected_status expected_log <<<"$row"
  work=$scratch/case
  rm -rf "$work"
  mkdir -p "$work"
  guard=$work/policy-rc.d
  case $before in
    file) printf '#!/bin/sh\n# the administrator'"'"'s own\nexit 7\n' >"$guard"; chmod 750 "$guard" ;;
    link) ln -s "$work/nowhere" "$guard" ;;
  esac
  snapshot() { [ -e "$guard" ] || [ -L "$guard" ] && stat -c '%F %a %s' "$guard" && cat "$guard" 2>/dev/null; }
  before_state=$(snapshot)

  log=$work/apt.log
  : >"$log"
  installed=""
  [ "$apt" = none ] && installed=1
  mode=$apt
  [ "$apt" = fail-update ] && mode=ok
  (
    export PATH="$shims:$PATH" KOX_SETUP_GUARD="$guard" FAKE_LOG="$log" FAKE_APT="$mode" \
      FAKE_INSTALLED="$installed"
    if [ "$apt" = fail-update ]; then
      # update fails: a stand-in that refuses every call after recording it
      mkdir -p "$work/bin"
      printf '#!/bin/sh\n"%s/apt-get" "$@"\nexit 100\n' "$shims" >"$work/bin/apt-get"
      chmod 755 "$work/bin/apt-get"
      export PATH="$work/bin:$PATH"
    fi
    set -m # its own process group, as a command typed in a terminal
    # shellcheck disable=SC2086
    "$setup" $arguments >"$work/out" 2>&1 &
    pid=$!
    if [ -n "$signal" ]; then
      wait_for_file "$log.installing" || echo "the install did not start" >>"$work/out"
      kill -s "$signal" -- "-$pid"
    fi
    wait "$pid"
  )
  status=$?

  [ "$status" = "$expected_status" ] || fail "exit status $status, expected $expected_status: $(cat "$work/out")"
  log_line=$(tr '\n' ' ' <"$log" | sed 's/ $//')
  [ "$log_line" = "$expected_log" ] || fail "apt-get saw '$log_line', expected '$expected_log'"
  after_state=$(snapshot)
  [ "$after_state" = "$before_state" ] || fail "guard after: '$after_state', before: '$before_state'"
done

((failures == 0)) && echo "all ${#cases[@]} cases passed"
((failures == 0))
