#!/bin/sh
# Builds the Japanese locale ja_JP.UTF-8 into DIR (for LOCPATH), in which
# Wine's ANSI code page is 932. Usage: ja-locale.sh DIR
set -eu
mkdir -p "$1"
# localedef exits 1 for mere warnings; the locale's LC_CTYPE is what counts.
localedef -i ja_JP -f UTF-8 "$1/ja_JP.UTF-8" >/dev/null || true
test -f "$1/ja_JP.UTF-8/LC_CTYPE"
