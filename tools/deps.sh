#!/usr/bin/env bash
# Installs what the build and the tests need; does nothing when all is there.
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
list="$here/tools/debian-packages.txt"
missing=()
while read -r pkg; do
  [[ -z "$pkg" || "$pkg" == \#* ]] && continue
  # A node.js from another source is fine as long as node and npm answer.
  if [[ "$pkg" == nodejs ]] && command -v node >/dev/null && command -v npm >/dev/null; then continue; fi
  dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
done < "$list"
if ((${#missing[@]})); then
  echo "deps: installing ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
# npm packages: one lock file per folder that has a package.json
for dir in ui tests/page tests/shell; do
  [[ -f "$here/$dir/package.json" ]] || continue
  stamp="$here/$dir/node_modules/.deps-stamp"
  if [[ ! -f "$stamp" || "$here/$dir/package-lock.json" -nt "$stamp" ]]; then
    (cd "$here/$dir" && npm ci --no-audit --no-fund --loglevel=error)
    touch "$stamp"
  fi
done
