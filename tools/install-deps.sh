#!/usr/bin/env bash
# Installs the Debian packages echolab needs to build, run and test, those
# that are missing only. Runs apt-get as root, or through sudo.
# `run`: only what building and starting the program needs; `test` (the
# default): everything the tests need too; `aarch64`: the cross compiler,
# qemu-user and the arm64 libraries of the ARM64 build (adds the arm64
# architecture to dpkg); `web`: emscripten and what the browser edition's
# build and tests need (tools/web.sh).
# Another apt-get on the machine (another test run, say) is waited for.
set -euo pipefail
# What building and running need; the tests need the rest.
run_packages=(cmake ninja-build g++ pkg-config libsdl2-dev libpng-dev libedit-dev libgtest-dev
              libcpp-httplib-dev libssl-dev libsqlite3-dev nlohmann-json3-dev libsodium-dev)
test_packages=(libbenchmark-dev xvfb xdotool x11-utils xauth openbox python3 python3-pil
               console-setup-linux chromium poppler-utils fonts-dejavu-core clang libclang-rt-14-dev
               build-essential debhelper dpkg-dev fakeroot devscripts lintian man-db mandoc
               desktop-file-utils appstream debootstrap emscripten node-acorn node-xterm esbuild openssl)
aarch64_packages=(g++-aarch64-linux-gnu qemu-user libpng-dev:arm64 libgtest-dev:arm64 libsdl2-dev:arm64
                  libedit-dev:arm64)
as_root=()
[ "$(id -u)" -eq 0 ] || as_root=(sudo)
case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  aarch64)
    packages=("${aarch64_packages[@]}")
    dpkg --print-foreign-architectures | grep -qx arm64 || "${as_root[@]}" dpkg --add-architecture arm64
    ;;
  web)
    packages=(emscripten node-acorn node-xterm esbuild cmake ninja-build chromium fonts-dejavu-core)
    # A node from elsewhere brings its own npm; Debian's npm would conflict with it.
    command -v npm >/dev/null || packages+=(nodejs npm)
    ;;
  *) echo "usage: install-deps.sh [run|test|aarch64|web]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
# apt-get update takes the package lists' lock at once or fails:
# DPkg::Lock::Timeout waits for dpkg's lock only. So another update is
# waited for here, as long as the install below waits for dpkg.
for attempt in $(seq 900); do
  status=0
  out=$("${as_root[@]}" apt-get update -qq 2>&1) || status=$?
  [ "$status" -ne 0 ] && grep -q "Could not get lock" <<<"$out" && [ "$attempt" -lt 900 ] || break
  sleep 1
done
[ -z "$out" ] || printf '%s\n' "$out" >&2
[ "$status" -eq 0 ] || exit "$status"
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -o DPkg::Lock::Timeout=900 -y -qq --no-install-recommends "${missing[@]}"
