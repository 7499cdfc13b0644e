#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what is in it.
# cpack installs through the tree's install script here instead of its usual
# "preinstall" build, so the test never compiles anything: it packs what the
# build before the tests made (a Debug tree gives the same files, stripped).
#   check-deb.sh <build dir> <output dir> <app id> <version> <program>...
set -euo pipefail
build="$1" out="$2" id="$3" version="$4"
shift 4
programs=("$@")
for tool in "${CPACK:-cpack}" dpkg-deb dpkg-shlibdeps file; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run scripts/setup" >&2; exit 1; }
done

rm -rf "$out"
mkdir -p "$out"
cat >"$out/stage.cmake" <<STAGE
set(CMAKE_INSTALL_PREFIX "\${CPACK_PACKAGING_INSTALL_PREFIX}")
set(CMAKE_INSTALL_DO_STRIP "\${CPACK_STRIP_FILES}")
include("$build/cmake_install.cmake")
STAGE
"${CPACK:-cpack}" -G DEB --config "$build/CPackConfig.cmake" -B "$out" \
  -D CPACK_INSTALL_CMAKE_PROJECTS= -D CPACK_INSTALL_SCRIPTS="$out/stage.cmake" >"$out/cpack.log" 2>&1 ||
  { cat "$out/cpack.log" >&2; echo "FAIL: cpack failed" >&2; exit 1; }

arch="$(dpkg --print-architecture)"
deb="$out/xrl-config-tool_${version}_${arch}.deb"
[ -f "$deb" ] || { ls "$out" >&2; echo "FAIL: no $deb" >&2; exit 1; }
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')"
for f in "${programs[@]/#//usr/bin/}" \
         "/usr/share/applications/$id.desktop" "/usr/share/mime/packages/$id.xml" \
         "/usr/share/metainfo/$id.metainfo.xml" "/usr/share/icons/hicolor/scalable/apps/$id.svg" \
         /usr/share/doc/xrl-config-tool/README.md; do
  grep -qx "$f" <<<"$contents" || problem "$f is not in the package"
done
for size in 16 24 32 48 64 128 256; do
  grep -qx "/usr/share/icons/hicolor/${size}x${size}/apps/$id.png" <<<"$contents" ||
    problem "the ${size}x${size} icon is not in the package"
done
outside="$(grep -v '^/usr/\(bin\|share\)/' <<<"$contents" | grep -vx '/usr/' || true)"
[ -z "$outside" ] || problem "files outside /usr/bin and /usr/share: $outside"
unwanted="$(grep -E '\.a$|\.so(\.|$)|/tst_[^/]*$|/bench_[^/]*$|/fuzz_[^/]*$|/xrl-docshots$|\.h$' <<<"$contents" || true)"
[ -z "$unwanted" ] || problem "the package holds what does not belong to a user: $unwanted"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = "xrl-config-tool" ] || problem "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || problem "Version: $(field Version), expected $version"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture), expected $arch"
depends="$(field Depends)"
for lib in libqt5core5a libqt5gui5 libqt5widgets5 libqt5serialport5 libc6; do
  grep -q "\b$lib\b" <<<"$depends" || problem "Depends does not name $lib: $depends"
done
for f in Maintainer Section Homepage Description; do
  [ -n "$(field "$f")" ] || problem "no $f field"
done

# CPACK_STRIP_FILES took effect: a Debug tree must not ship its debug info.
file -b "$(dirname "$deb")/_CPack_Packages/Linux/DEB/"*/usr/bin/xrl-config-tool | grep -q 'not stripped' &&
  problem "xrl-config-tool is not stripped in the package"

[ "$fail" -eq 0 ] && { echo "$(basename "$deb"):"; dpkg-deb -I "$deb"; }
exit "$fail"
