#!/usr/bin/env bash
# The programs' man pages render without a warning, as man -l shows them.
#   manpages.sh PAGE...
set -u
if ! command -v groff >/dev/null; then
  echo "SKIP: groff is not installed (Debian package groff-base)"
  exit 77
fi
status=0
for page in "$@"; do
  warnings=$(groff -man -ww -z "$page" 2>&1)
  if command -v man >/dev/null; then
    warnings+=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
  fi
  if [ -n "$warnings" ]; then
    echo "FAIL: $page:"
    echo "$warnings"
    status=1
  else
    echo "ok: $page"
  fi
done
exit $status
