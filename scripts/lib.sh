# Shared by scripts/run and scripts/test: install what is missing, then configure and build.
set -euo pipefail
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# What building and running need is in scripts/debian-packages.txt, what only the tests need in
# scripts/debian-test-packages.txt: install_debian_packages [test].
install_debian_packages() {
  local lists=("$ROOT/scripts/debian-packages.txt") missing=()
  [ "${1:-}" = test ] && lists+=("$ROOT/scripts/debian-test-packages.txt")
  while read -r pkg; do
    [ -z "$pkg" ] && continue
    # node from another source may stand in for Debian's nodejs/npm
    if { [ "$pkg" = nodejs ] || [ "$pkg" = npm ]; } && command -v "${pkg/nodejs/node}" >/dev/null 2>&1; then continue; fi
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" || missing+=("$pkg")
  done < <(cat "${lists[@]}")
  if [ "${#missing[@]}" -gt 0 ]; then
    echo "Installing Debian packages: ${missing[*]}"
    as_root apt-get update
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}

# The front end's packages, which the build needs; with `test`, the browser tests' too.
install_npm_packages() {
  local dirs=("$ROOT/ui") dir
  [ "${1:-test}" = test ] && dirs+=("$ROOT/e2e")
  for dir in "${dirs[@]}"; do
    [ -f "$dir/package-lock.json" ] || continue
    # npm ci only when the lock file changed since the last install
    if [ ! -f "$dir/node_modules/.lock-stamp" ] || ! cmp -s "$dir/package-lock.json" "$dir/node_modules/.lock-stamp"; then
      (cd "$dir" && npm ci --no-audit --no-fund)
      cp "$dir/package-lock.json" "$dir/node_modules/.lock-stamp"
    fi
  done
}

# Packages carry the time of the commit they are made from, so that packaging the same build twice
# gives the same bytes (CPack reads it).
export_source_date_epoch() {
  [ -n "${SOURCE_DATE_EPOCH:-}" ] && return
  SOURCE_DATE_EPOCH="$(git -C "$ROOT" log -1 --format=%ct 2>/dev/null || echo 0)"
  export SOURCE_DATE_EPOCH
}

# build_tree DIR [cmake options...]
build_tree() {
  local dir="$1"; shift
  if [ ! -f "$dir/build.ninja" ]; then
    cmake -S "$ROOT" -B "$dir" -G Ninja "$@"
  fi
  cmake --build "$dir" -j2
}
