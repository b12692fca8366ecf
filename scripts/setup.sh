#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs
# need (only those still missing), then configures and builds.
#
#   scripts/setup.sh              Release build in build/
#   scripts/setup.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
set -euo pipefail
cd "$(dirname "$0")/.."

PACKAGES=(
  build-essential cmake ninja-build pkg-config python3
  omniidl omniorb omniorb-idl omniorb-nameserver libomniorb4-dev libomnithread4-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libeigen3-dev liblapack-dev
  # Only the OpenCV modules the code uses; cmake/FindOpenCV.cmake finds them.
  libopencv-core-dev libopencv-imgproc-dev libopencv-imgcodecs-dev libopencv-videoio-dev libopencv-highgui-dev
  setserial
  libusb-dev python-is-python3 sox libsox-fmt-alsa
  xvfb xauth xdotool libx11-dev
  util-linux iproute2
)

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

build_dir=build
options=(-DCMAKE_BUILD_TYPE=Release)
if [ "${1:-}" = "--sanitize" ]; then
  build_dir=build-sanitize
  options=(-DCMAKE_BUILD_TYPE=Debug -DROBOT_SANITIZE=ON -DROBOT_BENCHMARKS=OFF)
fi

cmake -S . -B "$build_dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)"
