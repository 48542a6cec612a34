#!/bin/sh
# Starts the sending program, watches it with Varnel and acts on the outcome.
# varnel must stand in the directory where the sending program creates its
# marker files (E1.$$$ to E6.$$$). SENDER names the sending program, VARNEL
# the monitor (by default the varnel beside this script). With TRACE set to
# a file, varnel-trace (VARNEL_TRACE, by default the one beside this script)
# watches the run too and appends what it saw to that file.
here=$(cd "$(dirname "$0")" && pwd)
SENDER=${SENDER:-/opt/sms/sender}
VARNEL=${VARNEL:-$here/varnel}
VARNEL_TRACE=${VARNEL_TRACE:-$here/varnel-trace}
markers=$(dirname "$VARNEL")

# Markers that an interrupted run left behind would be taken by this run as
# its own, and this run's by the next: remove them before the sender starts.
removed=
kept=
for n in 1 2 3 4 5 6; do
  marker="$markers/E$n.\$\$\$"
  [ -f "$marker" ] || continue
  if rm -f "$marker"; then removed="$removed E$n.\$\$\$"; else kept="$kept E$n.\$\$\$"; fi
done
[ -n "$removed" ] && echo "Removed$removed, left in $markers by an interrupted run."
[ -n "$kept" ] && echo "Could not remove$kept, left in $markers by an interrupted run."

trace=
if [ -n "${TRACE:-}" ]; then
  size() { if [ -f "$1" ]; then echo $(($(wc -c <"$1"))); else echo 0; fi; }
  before=$(size "$TRACE")
  "$VARNEL_TRACE" --runs 1 --beside "$VARNEL" >>"$TRACE" &
  trace=$!
  # The trace writes its first line once it has looked: only then may the
  # sender make a marker, or the trace would take it for a left-over.
  tries=0
  while [ "$(size "$TRACE")" -le "$before" ] && kill -0 "$trace" 2>/dev/null &&
    [ $tries -lt 300 ]; do
    sleep 0.1
    tries=$((tries + 1))
  done
fi

"$SENDER" "$@" &
"$VARNEL"
status=$?

if [ -n "$trace" ]; then
  # It ends a second after varnel's clean-up, or 10 s after varnel must
  # have given up.
  wait "$trace"
  [ $? -eq 1 ] && echo "The sender broke the protocol: see $TRACE."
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
