#!/bin/sh
# The page's mutation run (Stryker), outside the test command: it takes long.
#   ui/scripts/mutation.sh              every part (see ui/mutation/scopes.mjs)
#   ui/scripts/mutation.sh core rdp     only these parts
# Installs Stryker into ui/mutation/ (its own package, so the test command's npm ci
# does not pay for it), runs each part niced, and prints each part's score and the
# total. Reports: ui/mutation/reports/<part>.json.
set -eu
ui=$(cd "$(dirname "$0")/.." && pwd)
cd "$ui"
[ -d node_modules ] || npm ci
[ -d mutation/node_modules ] || npm ci --prefix mutation
parts=${*:-core rdp form fields login list terminal}
for part in $parts; do
  echo "== mutation: $part"
  QEL_MUTATION_SCOPE=$part nice -n 10 mutation/node_modules/.bin/stryker run mutation/stryker.config.mjs || true
done
node mutation/summary.mjs $parts
