#!/usr/bin/env bash
# Installs the Debian packages echolab needs to build, run and test, those
# that are missing only. Runs apt-get as root, or through sudo.
# `run`: only what building and starting the program needs; `test` (the
# default): everything the tests need too; `aarch64`: the cross compiler,
# qemu-user and the arm64 libraries of the ARM64 build (adds the arm64
# architecture to dpkg).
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
  *) echo "usage: install-deps.sh [run|test|aarch64]" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -o DPkg::Lock::Timeout=900 -y -qq --no-install-recommends "${missing[@]}"
