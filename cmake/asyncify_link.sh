#!/bin/sh
# Runs a link of the web build (the command line after this script) and
# fails it when Binaryen says that a name in the list of functions left out
# of Asyncify (ASYNCIFY_REMOVE) matches no function: after a rename such a
# name would quietly put the instrumentation back into every ray-step.
# Binaryen only warns, so its own words are looked for here; the output of
# a failed link is removed, so that the next build links again.
set -f
out=$("$@" 2>&1)
status=$?
[ -n "$out" ] && printf '%s\n' "$out" >&2
stale=$(printf '%s\n' "$out" | sed -n 's/^warning: Asyncify removelist contained a non-[a-z-]* [a-z ]*: \([^ ]*\).*/\1/p')
if [ -n "$stale" ]; then
  printf '%s\n' "$stale" | while read -r name; do
    echo "error: ASYNCIFY_REMOVE (cmake/web.cmake) names $name, which matches no function of the program any more; rename or drop it" >&2
  done
  status=1
fi
if [ "$status" -ne 0 ]; then
  previous=
  for arg in "$@"; do
    if [ "$previous" = -o ]; then rm -f "$arg" "${arg%.js}.wasm"; fi
    previous=$arg
  done
fi
exit "$status"
