#!/usr/bin/env bash
# The Debian package as a user gets it: built by CPack from this build tree,
# installed with dpkg into a throwaway root (its own dpkg database, nothing of
# the machine's touched), its programs run from there, then removed again,
# leaving nothing behind.
# Usage: package_test.sh BUILD_DIR SERVICE(ON|OFF) PYTHON(ON|OFF)
set -euo pipefail
build=$1 service=$2 python=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log" >&2; fail "cpack failed"; }
packages=("$work"/out/zarn-camera_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no zarn-camera_*.deb was made"
deb=${packages[0]}

dpkg-deb --field "$deb" Depends | grep -q libpng || fail "Depends lacks the PNG library"

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root's database lists none of the package's dependencies: they are the
# machine's, which the programs below use.
dpkg=(dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless)
"${dpkg[@]}" --install "$deb" >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --install failed"; }

expected=(usr/bin/zarn-camera-host usr/bin/zarn-capture usr/bin/zarn-feed usr/bin/zarn-regsvr
          usr/share/doc/zarn-camera/README.md)
[ "$service" = ON ] && expected+=(usr/bin/zarn-camera-service
                                  usr/share/systemd/user/zarn-camera-service.service)
[ "$python" = ON ] && expected+=(usr/lib/python3/dist-packages/zarn/__init__.py
                                 usr/lib/python3/dist-packages/zarn/libzarn-producer.so)
for file in "${expected[@]}"; do
  [ -e "$root/$file" ] || fail "the package does not install /$file"
done
[ -n "$(find "$root/usr/lib" -name libzarn-camera.so)" ] || fail "the package has no libzarn-camera.so"
if [ "$service" = ON ]; then
  grep -qx "ExecStart=/usr/bin/zarn-camera-service" \
    "$root/usr/share/systemd/user/zarn-camera-service.service" ||
    fail "the service unit does not start /usr/bin/zarn-camera-service"
fi

for program in zarn-capture zarn-regsvr zarn-feed; do
  status=0
  "$root/usr/bin/$program" --help >"$work/help.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$work/help.txt" >&2; fail "installed $program --help exited $status"; }
  grep -q "Usage: $program" "$work/help.txt" || fail "installed $program --help shows no usage"
done

"${dpkg[@]}" --purge zarn-camera >"$work/dpkg.log" 2>&1 ||
  { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
left=$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -not -type d)
[ -z "$left" ] || fail "removing the package left: $left"
echo "package_test: $(basename "$deb") installs, runs and removes cleanly"
