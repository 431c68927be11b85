#!/usr/bin/env bash
# Debian's own checks on the package: lintian finds no error and no warning
# (the few it would warn of on purpose are overridden, with the reasons, in
# debian/lintian-overrides).
# Usage: lintian_test.sh PACKAGE_DIR
set -euo pipefail
package_dir=$1

packages=("$package_dir"/zarn-camera_*.deb)
[ -f "${packages[0]}" ] || { echo "lintian_test: no zarn-camera_*.deb in $package_dir" >&2; exit 1; }
command -v lintian >/dev/null || { echo "lintian_test: lintian is missing (scripts/setup installs it)" >&2; exit 1; }
lintian --fail-on error,warning --tag-display-limit 0 "${packages[0]}"
echo "lintian_test: $(basename "${packages[0]}") has no lintian error or warning"
