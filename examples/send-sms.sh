#!/bin/sh
# Starts the sending program, watches it with Varnel and acts on the outcome.
#
# This script starts the sender itself: run it on its own, by hand or from
# the scheduler, with nothing started before it. A script of your own must
# not start the sender and then call this one: the two senders would share
# the marker folder. One send at a time: a second one started while a send
# is under way (two schedulers, a double start) starts nothing.
#
# varnel must stand in the directory where the sending program creates its
# marker files (E1.$$$ to E6.$$$). SENDER names the sending program, VARNEL
# the monitor (by default the varnel beside this script); the arguments of
# this script go to the sender. With TRACE set to a file, varnel-trace
# (VARNEL_TRACE, by default the one beside this script) runs varnel, watches
# the folder and appends what it saw to that file. SENDER_WAIT is how many
# seconds (default 60) this script waits for the sender to end once varnel
# has ended, before it ends the sender itself.
#
# Exit status: varnel's (0 sent, 1 to 4 a failure, 10 the sender did not
# start in time), 97 nothing started because the send could not be watched
# (varnel, or with TRACE the trace, cannot run) or locked, 98 nothing
# started because a sending was under way, 99 varnel interrupted or ended
# otherwise.
here=$(cd "$(dirname "$0")" && pwd)
SENDER=${SENDER:-/opt/sms/sender}
VARNEL=${VARNEL:-$here/varnel}
VARNEL_TRACE=${VARNEL_TRACE:-$here/varnel-trace}
SENDER_WAIT=${SENDER_WAIT:-60}

case $SENDER_WAIT in
  '' | *[!0-9]*)
    echo "SENDER_WAIT is '$SENDER_WAIT', not a number of seconds: waiting up to 60."
    SENDER_WAIT=60 ;;
esac

# A program that can be run: a path to an executable file, or a name found
# on PATH; for a script, its #! interpreter too.
runnable() {
  case $1 in
    */*) [ -f "$1" ] && [ -x "$1" ] || return 1; program=$1 ;;
    *) program=$(command -v "$1" 2>/dev/null) || return 1 ;;
  esac
  first=$(head -c 256 "$program" 2>/dev/null | head -n 1 | tr -d '\000')
  case $first in
    '#!'*)
      interpreter=${first#??}
      interpreter=${interpreter#"${interpreter%%[! ]*}"}
      [ -x "${interpreter%% *}" ] ;;
  esac
}

# Nothing is sent unwatched: what cannot run is said before anything
# starts.
if ! runnable "$VARNEL"; then
  echo "Not started: $VARNEL not found, not executable or its interpreter missing, so" \
    "nothing would watch the send."
  exit 97
fi
case $VARNEL in
  */*) path=$VARNEL ;;
  *) path=$(command -v "$VARNEL") ;;
esac
# varnel finds its markers beside its own file, symbolic links followed.
real=$(readlink -f -- "$path" 2>/dev/null || realpath -- "$path" 2>/dev/null) || real=
markers=$(dirname "${real:-$path}")

verdict=
if [ -n "${TRACE:-}" ]; then
  if ! runnable "$VARNEL_TRACE"; then
    echo "Not started: TRACE is set and $VARNEL_TRACE is not found or not executable."
    exit 97
  fi
  "$VARNEL_TRACE" --help >/dev/null 2>&1
  said=$?
  if [ $said -ne 0 ]; then
    echo "Not started: TRACE is set and $VARNEL_TRACE cannot run (status $said)."
    exit 97
  fi
  if ! (: >>"$TRACE") 2>/dev/null; then
    echo "Not started: TRACE is set and $TRACE cannot be written."
    exit 97
  fi
  if ! verdict=$(mktemp "${TMPDIR:-/tmp}/varnel-verdict.XXXXXX"); then
    echo "Not started: TRACE is set and no temporary file can be made for its verdict."
    exit 97
  fi
fi

# One send at a time, for every wrapper of this marker folder: the lock is
# the folder send-sms.lock there, which mkdir makes for one process only.
# It holds the files owner (this script's process number, the boot of the
# machine and its name), sender and watcher (the process numbers of the
# sender and of varnel or the trace). While one of them runs, a send is
# under way; once none does (the send was killed, or the machine restarted
# since), the next send takes the lock over. The processes of another
# machine that shares the folder cannot be seen from here: its lock is
# held until that machine's wrapper removes it.
lock=$markers/send-sms.lock
boot=$(cat /proc/sys/kernel/random/boot_id 2>/dev/null ||
  sysctl -n kern.boottime 2>/dev/null) || boot=
boot=$(printf '%s' "$boot" | tr -c 'A-Za-z0-9=,:-' '_')
boot=${boot:--}
host=$(uname -n | tr -c 'A-Za-z0-9.-' '_')
me="$$ $boot $host"

running() {
  # kill -0 fails for a process of another user too; ps -p sees it. A
  # zombie (ended, not yet reaped by its new parent) runs no more.
  kill -0 "$1" 2>/dev/null || ps -p "$1" >/dev/null 2>&1 || return 1
  case $(ps -o stat= -p "$1" 2>/dev/null) in *Z*) return 1 ;; esac
}

# True while the sender or the varnel (or trace) the lock names runs.
helper_runs() {
  for file in sender watcher; do
    [ -f "$lock/$file" ] && read -r number <"$lock/$file" && running "$number" && return 0
  done
  return 1
}

# True while a process of the send that holds the lock runs.
held() {
  read -r pid started machine <"$lock/owner" 2>/dev/null || return 1
  [ "$machine" = "$host" ] || return 0
  [ "$started" = "$boot" ] || return 1
  running "$pid" || helper_runs
}

under_way() {
  by="by a send that is starting"
  [ -n "${1:-}" ] && by="by process $1"
  echo "Not started: a send is under way in $markers (send-sms.lock there is held $by);" \
    "run this again once it has ended."
  rm -f "$verdict"
  exit 98
}

# A file or folder last changed a minute ago or more.
old() { [ -n "$(find "$1" -prune ! -mmin -1 2>/dev/null)" ]; }

write_owner() {
  echo "$me" >"$lock/owner.$$" && mv -f "$lock/owner.$$" "$lock/owner"
}

take_lock() {
  if mkdir "$lock" 2>/dev/null; then
    write_owner && return
    rm -rf "$lock"
    echo "Not started: cannot write in $lock."
    rm -f "$verdict"
    exit 97
  fi
  if [ ! -d "$lock" ]; then
    echo "Not started: cannot make $lock (is $markers there and writable?)."
    rm -f "$verdict"
    exit 97
  fi
  read -r was <"$lock/owner" 2>/dev/null || was=
  if [ -z "$was" ]; then
    # Made by a send that has not yet named itself, a moment ago, or by one
    # killed in that moment, a minute ago or more.
    old "$lock" || under_way
  elif held; then
    case $was in
      *" $host") under_way "${was%% *}" ;;
      *) under_way "${was%% *} on ${was##* }" ;;
    esac
  fi
  # Taken over by one send only: the one that makes the folder "taking",
  # and finds the owner it judged still there. A "taking" a minute old was
  # left by a send killed in these few steps.
  if ! mkdir "$lock/taking" 2>/dev/null; then
    if old "$lock/taking" && rmdir "$lock/taking" 2>/dev/null &&
      mkdir "$lock/taking" 2>/dev/null; then
      :
    else
      under_way
    fi
  fi
  read -r now <"$lock/owner" 2>/dev/null || now=
  if [ "$now" != "$was" ]; then
    rmdir "$lock/taking"
    under_way "${now%% *}"
  fi
  rm -f "$lock/sender" "$lock/watcher"
  write_owner
  rmdir "$lock/taking"
  echo "Took over the lock in $markers, left by a send that is no longer running" \
    "(process ${was%% *})."
}

# The lock goes with this script, unless its sender or its watcher still
# runs (a sender it could not end, or this script killed alone, which bash
# tells its EXIT trap): the next send must wait for them, and takes the
# lock over once they have ended.
# shellcheck disable=SC2317 # (run by the EXIT trap)
release_lock() {
  read -r now <"$lock/owner" 2>/dev/null && [ "$now" = "$me" ] || return 0
  helper_runs || rm -rf "$lock"
}

take_lock
trap release_lock EXIT

# E1.$$$ ... E6.$$$ in the marker folder, those present as files.
present() {
  for n in 1 2 3 4 5 6; do
    [ -f "$markers/E$n.\$\$\$" ] && printf ' E%s.$$$' "$n"
  done
}

# A marker made less than a minute ago belongs to a sending under way: a
# sender started before this script (another send would hold the lock).
# This run then refuses rather than waits: no varnel watches that sender,
# so its markers may never go, and a second sending could send the message
# twice. Such markers are seconds old. Those of a run cut short, removed
# below, are mostly older by the time the scheduler or a person starts
# again, and otherwise a minute later. (find -mmin -1: less than 60 s
# before now; a marker dated ahead of the clock counts as young.)
young=
for name in $(present); do
  [ -n "$(find "$markers/$name" -mmin -1 2>/dev/null)" ] && young="$young $name"
done
if [ -n "$young" ]; then
  echo "Not started:$young in $markers made less than a minute ago, by a sending under way" \
    "(this script starts the sender itself: start none before it; if none is under way," \
    "run this again in a minute)."
  rm -f "$verdict"
  exit 98
fi

# Markers that an interrupted run left behind would be taken by this run as
# its own, and this run's by the next: remove them before the sender starts.
removed=
kept=
for name in $(present); do
  if rm -f "$markers/$name"; then removed="$removed $name"; else kept="$kept $name"; fi
done
[ -n "$removed" ] && echo "Removed$removed, left in $markers by an interrupted run."
[ -n "$kept" ] && echo "Could not remove$kept, left in $markers by an interrupted run."

# Ctrl+C reaches varnel (or the trace and varnel) and ends it; this script
# goes on, ends the sender (which, started in the background by a script,
# does not hear Ctrl+C) and reports.
interrupted=
trap 'interrupted=yes' INT

# The watcher notes its process number in the lock, then becomes the
# program (exec keeps the number).
watch() {
  sh -c 'echo "$$" >"$1"; shift; exec "$@"' sh "$lock/watcher" "$@"
}

"$SENDER" "$@" &
sender=$!
echo "$sender" >"$lock/sender"
if [ -n "$verdict" ]; then
  # The folder held no marker when the sender started (those left were
  # removed, and the lock keeps other sends out): every marker that the
  # trace finds there when it begins is this sending's.
  watch "$VARNEL_TRACE" --fresh --output "$TRACE" --verdict "$verdict" -- "$VARNEL"
  status=$?
  case $status in
    125 | 126 | 127)
      # The trace's own failure, told on its standard error: varnel did
      # not run, and the sender has started.
      echo "No trace of this run: varnel-trace ended with status $status;" \
        "running varnel without it, to watch the sender that has started."
      rm -f "$verdict"
      verdict=
      watch "$VARNEL"
      status=$? ;;
  esac
else
  watch "$VARNEL"
  status=$?
fi
# varnel's own endings end its line; after Ctrl+C or another ending its
# last line may be a row of dots: what follows starts a line of its own.
case $status in
  0 | 1 | 2 | 3 | 4 | 10) ;;
  *) echo ;;
esac

# The sender must be gone before the next send begins: markers it made
# later would be taken by the next run as its own, or removed by it as left
# by an interrupted run while the sender still counts on them. It gets
# SENDER_WAIT seconds after varnel ended (none after Ctrl+C), then it is
# ended.
alive() { kill -0 "$sender" 2>/dev/null; }
ticks=0
while alive; do
  if [ -n "$interrupted" ] || [ $ticks -ge $((SENDER_WAIT * 5)) ]; then
    kill "$sender" 2>/dev/null
    ticks=0
    while alive && [ $ticks -lt 25 ]; do
      sleep 0.2
      ticks=$((ticks + 1))
    done
    alive && kill -KILL "$sender" 2>/dev/null
    sleep 0.2
    if alive; then
      echo "The sender (process $sender) could not be ended: the lock in $markers" \
        "keeps the next send out until it has ended."
    elif [ -n "$interrupted" ]; then
      echo "Interrupted: ended the sender (process $sender)."
    else
      echo "The sender still ran $SENDER_WAIT s after varnel ended: ended it (process $sender)."
    fi
    break
  fi
  [ $ticks -eq 5 ] &&
    echo "The sender is still running: waiting up to $SENDER_WAIT s for it to end."
  sleep 0.2
  ticks=$((ticks + 1))
done

# What the sender made that varnel did not remove (made after varnel's
# clean-up, or left when varnel was interrupted) is of no run now, and
# would be taken by the next one as its own.
if alive; then
  trap - EXIT
else
  removed=
  kept=
  for name in $(present); do
    if rm -f "$markers/$name"; then removed="$removed $name"; else kept="$kept $name"; fi
  done
  # "it" for one marker, "them" for more: the names are words.
  it() { if [ $# -eq 1 ]; then echo it; else echo them; fi; }
  # shellcheck disable=SC2086
  [ -n "$removed" ] && echo "Removed$removed, which this run's sender made and varnel did" \
    "not remove: left there, the next run of varnel would have taken $(it $removed) as its own."
  # shellcheck disable=SC2086
  [ -n "$kept" ] && echo "Could not remove$kept, which this run's sender made and varnel did" \
    "not remove: the next run of varnel will take $(it $kept) as its own."
fi

if [ -n "$verdict" ]; then
  said=
  read -r said <"$verdict"
  rm -f "$verdict"
  case $said in
    broken) echo "The sender broke the protocol: see $TRACE." ;;
    unclear) echo "The trace cannot tell whether the sender kept the protocol: see $TRACE." ;;
    kept) ;;
    *) echo "The trace gave no verdict: see $TRACE." ;;
  esac
fi

case $status in
  0)  echo "SMS sent." ;;
  1)  echo "Dial-up connection failed: check the modem line." ;;
  2)  echo "Could not connect to the SMTP server: see the [ERROR#] lines above." ;;
  3)  echo "The message was not sent: see the [ERROR#] lines above." ;;
  4)  echo "A name was not found: check the recipient." ;;
  10) echo "The sending program did not start within 20 seconds." ;;
  *)  echo "Varnel was interrupted or ended unexpectedly (status $status)."
      status=99 ;;
esac
exit $status
