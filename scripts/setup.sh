#!/usr/bin/env bash
# Installs every Debian package that the build, the tests and the programs
# need (only those still missing), then configures and builds.
#
#   scripts/setup.sh              Release build in build/, everything (tests included)
#   scripts/setup.sh --sanitize   AddressSanitizer + UBSan build in build-sanitize/
#   scripts/setup.sh --robot      only what the whole robot runs (target robot_programs), as ./run.sh does
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
options=(-DCMAKE_BUILD_TYPE=Release)
targets=()
for arg in "$@"; do
  case "$arg" in
    --sanitize)
      build_dir=build-sanitize
      options=(-DCMAKE_BUILD_TYPE=Debug -DROBOT_SANITIZE=ON -DROBOT_BENCHMARKS=OFF)
      ;;
    --robot) targets=(--target robot_programs) ;;
    *)
      echo "usage: scripts/setup.sh [--sanitize] [--robot]" >&2
      exit 2
      ;;
  esac
done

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

sudo=()
if [ "$(id -u)" -ne 0 ]; then sudo=(sudo); fi

missing=()
for pkg in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done
if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  "${sudo[@]}" apt-get update -q
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Debian's omniorb-nameserver enables a naming service of the system's own
# (omniNames on port 2809 of every address, started at boot), which would
# hold the port that the run scripts and the README's recipes start their
# own on. The setup stops and disables it whenever it finds it enabled or
# running. Where systemd does not run (a container, a chroot) only the boot
# link is removed; without systemctl nothing starts it, and nothing is done.
system_naming=omniorb-nameserver.service
if command -v systemctl > /dev/null; then
  if systemctl is-enabled --quiet "$system_naming" 2> /dev/null; then
    echo "setup: disabling the system's own naming service ($system_naming, omniNames on port 2809)"
    "${sudo[@]}" systemctl disable --quiet "$system_naming" ||
      echo "setup: warning: could not disable $system_naming; see \"A naming service of the system's own\" in README.md" >&2
  fi
  if [ -d /run/systemd/system ] && systemctl is-active --quiet "$system_naming" 2> /dev/null; then
    echo "setup: stopping the system's own naming service ($system_naming)"
    "${sudo[@]}" systemctl stop "$system_naming" ||
      echo "setup: warning: could not stop $system_naming; see \"A naming service of the system's own\" in README.md" >&2
  fi
fi

cmake -S . -B "$build_dir" -G Ninja "${options[@]}" >/dev/null
cmake --build "$build_dir" -j "$(nproc)" "${targets[@]}"
