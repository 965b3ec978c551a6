#!/usr/bin/env bash
# Copies the pictures and console text of the guide from the golden
# sessions, so that the guide shows what the program shows. Run it after
# the goldens were regenerated (see tests/golden/README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
golden=tests/golden
mkdir -p docs
cp "$golden/one-barrier/01-paths.png" docs/paths.png
cp "$golden/one-barrier/01-echoes.png" docs/echoes.png
cp "$golden/two-barriers/01-paths.png" docs/paths-two-barriers.png
cp "$golden/two-barriers/01-echoes.png" docs/echoes-two-barriers.png
# A screen clear is a form feed in the transcript; a text file shows it as
# a line break.
tr '\f' '\n' < "$golden/one-barrier/console.txt" > docs/console.txt
tr '\f' '\n' < "$golden/two-barriers/console.txt" > docs/console-two-barriers.txt
