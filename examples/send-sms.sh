#!/bin/sh
# Starts the sending program, watches it with Varnel and acts on the outcome.
#
# This script starts the sender itself: run it on its own, by hand or from
# the scheduler, with nothing started before it. A script of your own must
# not start the sender and then call this one: the two senders would share
# the marker folder. Run one send at a time.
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
# start in time), 98 nothing started because a sending was under way, 99
# varnel interrupted or ended otherwise.
here=$(cd "$(dirname "$0")" && pwd)
SENDER=${SENDER:-/opt/sms/sender}
VARNEL=${VARNEL:-$here/varnel}
VARNEL_TRACE=${VARNEL_TRACE:-$here/varnel-trace}
SENDER_WAIT=${SENDER_WAIT:-60}
# varnel finds its markers beside its own file, symbolic links followed.
real=$(readlink -f -- "$VARNEL" 2>/dev/null || realpath -- "$VARNEL" 2>/dev/null) || real=
markers=$(dirname "${real:-$VARNEL}")

case $SENDER_WAIT in
  '' | *[!0-9]*)
    echo "SENDER_WAIT is '$SENDER_WAIT', not a number of seconds: waiting up to 60."
    SENDER_WAIT=60 ;;
esac

# E1.$$$ ... E6.$$$ in the marker folder, those present as files.
present() {
  for n in 1 2 3 4 5 6; do
    [ -f "$markers/E$n.\$\$\$" ] && printf ' E%s.$$$' "$n"
  done
}

# A marker made less than a minute ago belongs to a sending under way: a
# sender started before this script, or a send run beside this one. This
# run then refuses rather than waits: no varnel watches that sender, so its
# markers may never go, and a second sending could send the message twice.
# Such markers are seconds old. Those of a run cut short, removed below,
# are mostly older by the time the scheduler or a person starts again, and
# otherwise a minute later. A sending that began longer ago goes unseen:
# run one send at a time. (find -mmin -1: less than 60 s before now; a
# marker dated ahead of the clock counts as young.)
young=
for name in $(present); do
  [ -n "$(find "$markers/$name" -mmin -1 2>/dev/null)" ] && young="$young $name"
done
if [ -n "$young" ]; then
  echo "Not started:$young in $markers made less than a minute ago, by a sending under way" \
    "(this script starts the sender itself: start none before it; if none is under way," \
    "run this again in a minute)."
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

# A trace that cannot run is said at once, and the send goes on without it.
trace_found() {
  case $VARNEL_TRACE in
    */*) [ -f "$VARNEL_TRACE" ] && [ -x "$VARNEL_TRACE" ] ;;
    *) command -v "$VARNEL_TRACE" >/dev/null 2>&1 ;;
  esac
}
verdict=
if [ -n "${TRACE:-}" ]; then
  if ! trace_found; then
    echo "No trace of this run: $VARNEL_TRACE not found."
  elif ! (: >>"$TRACE") 2>/dev/null; then
    echo "No trace of this run: cannot write to $TRACE."
  elif ! verdict=$(mktemp "${TMPDIR:-/tmp}/varnel-verdict.XXXXXX"); then
    echo "No trace of this run: cannot make a temporary file."
    verdict=
  fi
fi

# Ctrl+C reaches varnel (or the trace and varnel) and ends it; this script
# goes on, ends the sender (which, started in the background by a script,
# does not hear Ctrl+C) and reports.
interrupted=
trap 'interrupted=yes' INT

# The sender starts right before varnel: the trace takes a marker made
# within 2 s before it began as this sending's.
"$SENDER" "$@" &
sender=$!
if [ -n "$verdict" ]; then
  "$VARNEL_TRACE" --output "$TRACE" --verdict "$verdict" -- "$VARNEL"
  status=$?
  case $status in
    125 | 126 | 127)
      # The trace's own failure, told on its standard error: varnel did
      # not run.
      echo "No trace of this run: varnel-trace ended with status $status;" \
        "running varnel without it."
      rm -f "$verdict"
      verdict=
      "$VARNEL"
      status=$? ;;
  esac
else
  "$VARNEL"
  status=$?
fi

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
      echo "The sender (process $sender) could not be ended: end it before the next send."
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

# What the sender made after varnel's clean-up (or left when interrupted)
# is of no run now, and would stop the next one.
if ! alive; then
  left=$(present)
  for name in $left; do rm -f "$markers/$name"; done
  [ -n "$left" ] && echo "Removed$left, left by this run's sender."
fi

if [ -n "$verdict" ]; then
  said=
  read -r said <"$verdict"
  rm -f "$verdict"
  case $said in
    broken) echo "The sender broke the protocol: see $TRACE." ;;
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
