#!/usr/bin/env bash
# Installs what building, running and testing need, and nothing twice:
# Debian packages that are missing, then the front end's npm packages when the
# lock file changed since the last install.
set -euo pipefail
cd "$(dirname "$0")/.."

packages=(
  # C++ toolchain and test libraries
  build-essential cmake pkg-config clang libclang-rt-14-dev clang-format
  libgtest-dev libgmock-dev libbenchmark-dev
  # libraries of the programs
  libwebkit2gtk-4.1-dev libgtk-3-dev libx11-dev
  libsqlite3-dev libsodium-dev libcpp-httplib-dev nlohmann-json3-dev tzdata
  libbrotli-dev libssl-dev
  # signing keys, benchmarks
  minisign wrk brotli
  # desktop and browser test bench
  xvfb openbox xcompmgr xdotool xclip x11-utils webkit2gtk-driver chromium
  libxtst-dev
  imagemagick fonts-wqy-microhei
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  missing+=(nodejs npm)
fi

if ((${#missing[@]})); then
  echo "install-deps: installing ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

node_major=$(node -p 'process.versions.node.split(".")[0]')
if [ "$node_major" -lt 20 ]; then
  echo "install-deps: Node.js 20 or newer is needed (found $(node --version))" >&2
  exit 1
fi

# Each folder with a package-lock.json gets `npm ci` when its lock file changed.
for dir in web tests/desktop; do
  [ -f "$dir/package-lock.json" ] || continue
  stamp="$dir/node_modules/.lock-stamp"
  if [ ! -f "$stamp" ] || ! cmp -s "$dir/package-lock.json" "$stamp"; then
    (cd "$dir" && npm ci --no-audit --no-fund --loglevel=error)
    cp "$dir/package-lock.json" "$stamp"
  fi
done
