#!/usr/bin/env bash
# Installs what the build and the test suites need, on Debian, when some of
# it is missing.  Does nothing when everything is present.  netpbm: the
# image tests check written images with its tools.  Debian's numpy (for
# /usr/bin/python3) reads and writes the .npy files of the tests, and the
# benchmark times it beside every workload.  xz-utils and zlib1g-dev are for
# building Tcl 9 from its source (.ci/run).  pkgconf: the install tests build
# the C example with pkg-config.  With --bench it also installs
# OpenBLAS, the baseline of the benchmark suite's product rows.  tk-dev and
# xvfb: the Tk photo bridge (OrvexTk) and its suite, which runs a real Tk
# under xvfb-run.
# With --check it installs nothing: it prints the missing packages and fails
# when there are any.
set -euo pipefail
pkgs=(tcl-dev libgtest-dev cmake g++ clang libclang-rt-14-dev valgrind make netpbm python3-numpy xz-utils zlib1g-dev pkgconf tk-dev xvfb)
[ "${1:-}" = "--bench" ] && pkgs+=(libopenblas-dev)
check=0
[ "${1:-}" = "--check" ] && check=1
need=()
have_pkg() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
for p in "${pkgs[@]}"; do
    have_pkg "$p" || need+=("$p")
done
if [ ${#need[@]} -eq 0 ]; then
    exit 0
fi
if [ $check -eq 1 ]; then
    echo "${need[*]}"
    exit 1
fi
echo "installing: ${need[*]}"
SUDO=""
[ "$(id -u)" -eq 0 ] || SUDO="sudo"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${need[@]}"
