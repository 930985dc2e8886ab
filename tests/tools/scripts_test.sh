#!/usr/bin/env bash
# Tests of the scripts in tools/ that delete folders or signal processes, run
# on the host: scripts_test.sh TOOLS_DIR WORK_DIR.
#
# wine-prefix runs against stand-ins of wineboot, wine and wineserver that log
# their calls (a real prefix takes a minute to make; the test runs make real
# ones all the time); xvfb runs the real Xvfb.
set -u
tools=$(cd "${1:?tools folder}" && pwd)
work=${2:?work folder}
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- wine-prefix -----------------------------------------------------------
bin=$work/bin
mkdir -p "$bin"
log=$work/wine.log
for program in wineboot wine wineserver; do
  cat >"$bin/$program" <<STUB
#!/usr/bin/env bash
echo "$program \$*" >>"$log"
if [ "$program" = wineboot ]; then mkdir -p "\$WINEPREFIX/dosdevices"; : >"\$WINEPREFIX/system.reg"; fi
exit 0
STUB
  chmod +x "$bin/$program"
done

# Runs wine-prefix ensure on a prefix that SETUP prepares (a shell snippet on
# $p); the status, whether wineboot ran and whether the file "keep" of the
# folder survived must be as expected.
# case NAME SETUP STATUS BOOTED KEPT
ensure_case() {
  local name=$1 setup=$2 status=$3 booted=$4 kept=$5
  local p=$work/prefixes/$name
  mkdir -p "$work/prefixes"
  rm -rf "$p" "$p.lock" "$work/outside"
  mkdir -p "$work/outside"
  : >"$log"
  (eval "$setup")
  PATH="$bin:$PATH" "$tools/wine-prefix" ensure "$p" >"$work/out" 2>&1
  local got=$?
  [ "$got" = "$status" ] || fail "ensure, $name: status $got, expected $status: $(cat "$work/out")"
  local ran=no
  grep -q '^wineboot' "$log" && ran=yes
  [ "$ran" = "$booted" ] || fail "ensure, $name: wineboot ran: $ran, expected $booted"
  local survived=no
  { [ -e "$p/keep" ] || [ -e "$work/outside/keep" ] || [ -e "$p" -a ! -d "$p" ]; } && survived=yes
  [ "$survived" = "$kept" ] || fail "ensure, $name: the folder's own file kept: $survived, expected $kept"
  # A refused folder is not touched by the servers either.
  if [ "$status" != 0 ] && grep -q 'wineserver -k' "$log"; then
    fail "ensure, $name: a wineserver was ended for a foreign folder"
  fi
  if [ "$status" = 0 ]; then
    [ "$(cat "$p/.vx-ready" 2>/dev/null)" = 2 ] || fail "ensure, $name: not prepared"
    [ -f "$p/.vx-prefix" ] || [ "$booted" = no ] || fail "ensure, $name: not marked as a prefix"
  fi
}

#           name                  setup                                                   status booted kept
ensure_case missing               ':'                                                     0 yes no
ensure_case empty-folder          'mkdir "$p"'                                            0 yes no
ensure_case ready                 'mkdir "$p"; echo 2 >"$p/.vx-ready"; : >"$p/keep"'      0 no  yes
ensure_case older-layout          'mkdir "$p"; : >"$p/.vx-prefix"; echo 1 >"$p/.vx-ready"; : >"$p/keep"' 0 yes no
ensure_case prepared-unmarked     'mkdir "$p"; echo 1 >"$p/.vx-ready"; : >"$p/keep"'      0 yes no
ensure_case boot-never-finished   'mkdir "$p"; : >"$p/.vx-prefix"; : >"$p/keep"'          0 yes no
ensure_case foreign-folder        'mkdir "$p"; : >"$p/keep"'                              1 no  yes
ensure_case foreign-wine-prefix   'mkdir -p "$p/dosdevices"; : >"$p/system.reg"; : >"$p/keep"' 1 no yes
ensure_case file-in-its-place     ': >"$p"'                                               1 no  yes
ensure_case link-to-foreign       ': >"$work/outside/keep"; ln -s "$work/outside" "$p"'  1 no  yes

PATH="$bin:$PATH" "$tools/wine-prefix" remove "$work/prefixes/x" >/dev/null 2>&1
[ $? = 2 ] || fail "wine-prefix: an unknown command does not fail with status 2"

# --- xvfb ------------------------------------------------------------------
# A process that ended but was not yet reaped (the servers' parent is
# whichever process adopted them) counts as ended.
alive() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null)
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
# Waits up to 5 s for process $1 to end.
ended() {
  for _ in $(seq 50); do alive "$1" || return 0; sleep 0.1; done
  return 1
}

x=$work/xvfb
for verbs in "restart $x" "begin $x" "start" ""; do
  rm -rf "$x"
  # shellcheck disable=SC2086
  "$tools/xvfb" $verbs >/dev/null 2>&1 && fail "xvfb $verbs: succeeded"
  [ -e "$x/pid" ] && fail "xvfb $verbs: started a server"
done

# Start and stop.
rm -rf "$x"
"$tools/xvfb" start "$x" >/dev/null || fail "xvfb start: failed"
server=$(cat "$x/pid" 2>/dev/null)
[ -s "$x/display" ] || fail "xvfb start: no display number"
if [ -n "$server" ] && alive "$server"; then
  # A pid file taken over by a process of another kind, and by the Xvfb of
  # another folder, as after the server ended and its number was reused.
  sleep 300 &
  stranger=$!
  other=$work/xvfb-other
  mkdir -p "$other"
  for pid in "$stranger" "$server" abc; do
    echo "$pid" >"$other/pid"
    "$tools/xvfb" stop "$other" || fail "xvfb stop with a stale pid $pid: failed"
    [ -e "$other/pid" ] && fail "xvfb stop with a stale pid $pid: the pid file is left"
  done
  sleep 0.5
  alive "$stranger" || fail "xvfb stop: signalled a process it did not start"
  alive "$server" || fail "xvfb stop: signalled the Xvfb of another folder"
  kill "$stranger" 2>/dev/null

  "$tools/xvfb" stop "$x" || fail "xvfb stop: failed"
  ended "$server" || { fail "xvfb stop: the server still runs"; kill "$server"; }
  [ -e "$x/pid" ] && fail "xvfb stop: the pid file is left"
else
  fail "xvfb start: no running server"
fi
"$tools/xvfb" stop "$work/never-started" || fail "xvfb stop of a folder without a server: failed"

[ "$failures" = 0 ] && echo "all script tests passed"
exit $((failures > 0))
