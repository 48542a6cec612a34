#!/bin/sh
# Sends one SMS and acts on the outcome. varnel-send does the send: it
# starts the sending program and varnel, one send at a time, and says on
# standard error what it does; this script turns its exit status into a
# line for the log. Copy it beside varnel and varnel-send.
#
# SENDER names the sending program; the arguments of this script go to it.
# VARNEL names the monitor (default: the varnel beside this script), whose
# folder is where the sender makes its markers. With TRACE set to a file,
# the send is traced into it. SENDER_WAIT is how many seconds (default 60)
# the sender may run on once varnel has ended, before it is ended.
#
# Exit status: varnel's (0 sent, 1 to 4 a failure, 10 the sender did not
# start in time), 97 nothing started (something cannot run, or no lock),
# 98 nothing started (a send is under way), 99 varnel was interrupted or
# ended otherwise. Ctrl+C stops this script too, once the send is ended.
here=$(cd "$(dirname "$0")" && pwd)
SENDER=${SENDER:-/opt/sms/sender}
VARNEL=${VARNEL:-$here/varnel}
VARNEL_SEND=${VARNEL_SEND:-$here/varnel-send}
wait=${SENDER_WAIT:-60}

case $wait in
  '' | *[!0-9]*)
    echo "SENDER_WAIT is '$wait', not a number of seconds: waiting up to 60."
    wait=60 ;;
esac
if [ ! -x "$VARNEL_SEND" ]; then
  echo "Not started: $VARNEL_SEND not found or not executable."
  exit 97
fi

if [ -n "${TRACE:-}" ]; then
  set -- --trace "$TRACE" -- "$SENDER" "$@"
else
  set -- -- "$SENDER" "$@"
fi
"$VARNEL_SEND" --varnel "$VARNEL" --sender-wait "$wait" "$@"
status=$?

case $status in
  0)  echo "SMS sent." ;;
  1)  echo "Dial-up connection failed: check the modem line." ;;
  2)  echo "Could not connect to the SMTP server: see the [ERROR#] lines above." ;;
  3)  echo "The message was not sent: see the [ERROR#] lines above." ;;
  4)  echo "A name was not found: check the recipient." ;;
  10) echo "The sending program did not start within 20 seconds." ;;
  97) echo "Nothing was sent: the send could not be watched or locked (see above)." ;;
  98) echo "Nothing was sent: a send is under way (see above)." ;;
  *)  echo "Varnel was interrupted or ended unexpectedly (status $status)."
      status=99 ;;
esac
exit $status
