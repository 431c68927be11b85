#!/usr/bin/env bash
# The Debian package as a user gets it: installed with dpkg into a throwaway
# root (its own dpkg database, nothing of the machine's touched), its files'
# library search paths read, its programs run from there, then removed again,
# leaving nothing behind. As root, removing it also removes a machine-wide
# registration of its camera library, and only that one.
# Usage: package_test.sh PACKAGE_DIR BUILD_DIR SERVICE(ON|OFF) PYTHON(ON|OFF)
set -euo pipefail
package_dir=$1 build=$2 service=$3 python=$4
here=$(cd "$(dirname "$0")" && pwd)
# In the build tree, not /tmp: zarn-regsvr loads only a library that no one
# else can change, which rules out anything below a folder all can write.
work=$(mktemp -d "$build/package_test.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() { echo "package_test: $*" >&2; exit 1; }

packages=("$package_dir"/zarn-camera_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "no single zarn-camera_*.deb in $package_dir"
deb=${packages[0]}

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[ "$(dpkg-deb --field "$deb" Version)" = "$version" ] ||
  fail "the package's version is $(dpkg-deb --field "$deb" Version), not the project's $version"
depends=$(dpkg-deb --field "$deb" Depends)
for dependency in libpng libyuv python3; do
  grep -q "$dependency" <<<"$depends" || fail "Depends lacks $dependency: $depends"
done

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates"
touch "$root/var/lib/dpkg/status"
# The root's database lists none of the package's dependencies: they are the
# machine's, which the programs below use. The maintainer scripts run outside
# the root, told where it is by DPKG_ROOT.
# dpkg looks for ldconfig and start-stop-daemon on PATH, which an ordinary
# user's lacks the sbin folders of.
dpkg=(env "PATH=$PATH:/usr/local/sbin:/usr/sbin:/sbin"
      dpkg --root="$root" --force-not-root --force-depends --force-script-chrootless)
run_dpkg() {
  "${dpkg[@]}" "$@" >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log" >&2; fail "dpkg $* failed"; }
}
run_dpkg --install "$deb"

expected=(usr/bin/zarn-camera-host usr/bin/zarn-capture usr/bin/zarn-feed usr/bin/zarn-regsvr
          usr/lib/libzarn-camera.so usr/lib/libzarn-producer.so usr/include/zarn/zarn_producer.h
          usr/lib/cmake/ZarnProducer/ZarnProducerConfig.cmake
          usr/share/doc/zarn-camera/README.md usr/share/doc/zarn-camera/copyright
          usr/share/doc/zarn-camera/changelog.gz usr/share/man/man1/zarn-camera-host.1.gz
          usr/share/man/man1/zarn-capture.1.gz)
[ "$service" = ON ] && expected+=(usr/bin/zarn-camera-service
                                  usr/share/systemd/user/zarn-camera-service.service
                                  usr/share/man/man1/zarn-camera-service.1.gz)
[ "$python" = ON ] && expected+=(usr/lib/python3/dist-packages/zarn/__init__.py
                                 usr/lib/python3/dist-packages/zarn/libzarn-producer.so)
for file in "${expected[@]}"; do
  [ -e "$root/$file" ] || fail "the package does not install /$file"
done
# The licence, and libyuv's, which the camera library carries.
for line in "Copyright: $(sed -n 's/^Copyright (c) //p' "$here/../../LICENSE")" "License: Expat" \
            "Copyright: 2011 The LibYuv Project Authors" "License: BSD-3-Clause"; do
  grep -qxF "$line" "$root/usr/share/doc/zarn-camera/copyright" ||
    fail "the copyright file lacks \"$line\""
done
# Debian's pkg-config looks in the architecture's own folder.
[ -n "$(find "$root/usr/lib" -path '*/pkgconfig/zarn-producer.pc')" ] ||
  fail "the package has no zarn-producer.pc"
if [ "$service" = ON ]; then
  grep -qx "ExecStart=/usr/bin/zarn-camera-service" \
    "$root/usr/share/systemd/user/zarn-camera-service.service" ||
    fail "the service unit does not start /usr/bin/zarn-camera-service"
fi

if [ "$service" = ON ]; then
  # zarncamerasrc, in GStreamer's own plugin folder, loads.
  plugins=$root$(pkg-config --variable=pluginsdir gstreamer-1.0)
  [ -f "$plugins/libgstzarncamera.so" ] || fail "the package does not install zarncamerasrc into $plugins"
  GST_PLUGIN_PATH=$plugins GST_REGISTRY=$work/gstreamer-registry.bin \
    gst-inspect-1.0 zarncamerasrc >"$work/inspect.txt" 2>&1 ||
    { cat "$work/inspect.txt" >&2; fail "GStreamer does not load the packaged zarncamerasrc"; }
fi

"$here/runpath_check.sh" --installed "$root/usr"

for program in zarn-capture zarn-regsvr zarn-feed; do
  status=0
  "$root/usr/bin/$program" --help >"$work/help.txt" 2>&1 || status=$?
  [ "$status" -eq 0 ] || { cat "$work/help.txt" >&2; fail "installed $program --help exited $status"; }
  grep -q "Usage: $program" "$work/help.txt" || fail "installed $program --help shows no usage"
done

if [ "$python" = ON ]; then
  # The package's own import, which loads the producer library through its link.
  PYTHONPATH=$root/usr/lib/python3/dist-packages /usr/bin/python3 -c \
    'import zarn, sys; sys.exit(0 if zarn.library_path().resolve().name.startswith("libzarn-producer.so.") else 1)' ||
    fail "the installed Python package does not load the installed producer library"
fi

# The library the machine hive's registration names, if any.
export ZARN_REGISTRY_MACHINE_ROOT=$work/registry/machine ZARN_REGISTRY_USER_ROOT=$work/registry/user
registered() {
  local value
  value=$(find "$ZARN_REGISTRY_MACHINE_ROOT" -path '*/inprocserver32/(default)' 2>/dev/null)
  [ -z "$value" ] || iconv -f UTF-16LE -t UTF-8 "$value" | tr -d '\000'
}
if [ "$(id -u)" -eq 0 ]; then
  # Another library's registration is left as it is; the packaged one's goes.
  other=$(realpath "$build/camera/libzarn-camera.so")
  "$root/usr/bin/zarn-regsvr" "$other" >/dev/null 2>&1
  run_dpkg --remove zarn-camera
  [ "$(registered)" = "$other" ] || fail "removing the package changed another library's registration"
  run_dpkg --install "$deb"
  "$root/usr/bin/zarn-regsvr" "$root/usr/lib/libzarn-camera.so" >/dev/null 2>&1
  [ "$(registered)" = "$(realpath "$root/usr/lib/libzarn-camera.so")" ] ||
    fail "zarn-regsvr as root registered \"$(registered)\" machine-wide, not the packaged library"
  "${dpkg[@]}" --purge zarn-camera >"$work/dpkg.log" 2>&1 ||
    { cat "$work/dpkg.log" >&2; fail "dpkg --purge failed"; }
  [ -z "$(registered)" ] || fail "the machine-wide registration of the packaged library outlived it"
  [ ! -e "$ZARN_REGISTRY_MACHINE_ROOT" ] || fail "purging left the machine hive's empty folders"
else
  echo "package_test: not root, so no machine-wide registration to remove with the package"
  run_dpkg --purge zarn-camera
fi

left=$(find "$root" -mindepth 1 -not -path "$root/var/lib/dpkg*" -not -type d)
[ -z "$left" ] || fail "removing the package left: $left"
echo "package_test: $(basename "$deb") installs, runs and removes cleanly"
