#!/usr/bin/env bash
# Makes the Debian package of a configured and built tree with CPack:
# OUT_DIR/zarn-camera_<version>_<arch>.deb and its debug symbols,
# OUT_DIR/zarn-camera-dbgsym_<version>_<arch>.ddeb. OUT_DIR is emptied first,
# so it holds this build's packages only; prints the .deb's path.
# Usage: build_deb.sh BUILD_DIR OUT_DIR
set -euo pipefail
build=$1 out=$2

rm -rf "$out"
mkdir -p "$out"
log=$(mktemp)
trap 'rm -f "$log"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >"$log" 2>&1 ||
  { cat "$log" >&2; echo "build_deb: cpack failed" >&2; exit 1; }
rm -rf "$out/_CPack_Packages"
packages=("$out"/zarn-camera_*.deb)
[ -f "${packages[0]}" ] || { cat "$log" >&2; echo "build_deb: cpack made no .deb" >&2; exit 1; }
echo "${packages[0]}"
