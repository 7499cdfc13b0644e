#!/usr/bin/env bash
# Builds the Debian package from a built tree and checks what is in it.
# cpack installs through the tree's install script here instead of its usual
# "preinstall" build, so the test never compiles anything: it packs what the
# build before the tests made (a Debug tree gives the same files, stripped).
# lintian then checks the package: no error and no warning; in a tree built
# with XRL_HARDENING, no hardening remark either (a tree without it gets the
# info tags hardening-no-fortify-functions and hardening-no-bindnow, which
# are no warnings).
#   check-deb.sh <build dir> <output dir> <app id> <version> <dist dir> <hardened: ON|OFF> <program>...
set -euo pipefail
build="$1" out="$2" id="$3" version="$4" dist="$5" hardened="$6"
shift 6
programs=("$@")
for tool in "${CPACK:-cpack}" dpkg-deb dpkg-shlibdeps dpkg-parsechangelog file lintian readelf; do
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

fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }
# The package's version is the newest entry of the Debian changelog, which
# must be one for the project's version.
package_version="$(dpkg-parsechangelog -l "$dist/debian/changelog" -S Version)"
[ "${package_version%-*}" = "$version" ] ||
  problem "the newest entry of dist/debian/changelog is $package_version, not one for $version"
arch="$(dpkg --print-architecture)"
deb="$out/xrl-config-tool_${package_version}_${arch}.deb"
[ -f "$deb" ] || { ls "$out" >&2; echo "FAIL: no $deb" >&2; exit 1; }

contents="$(dpkg-deb -c "$deb" | awk '{print $NF}' | sed 's|^\./|/|')"
man_pages=()
for program in "${programs[@]}"; do
  man_pages+=("/usr/share/man/man1/$program.1.gz")
done
for f in "${programs[@]/#//usr/bin/}" \
         "/usr/share/applications/$id.desktop" "/usr/share/mime/packages/$id.xml" \
         "/usr/share/metainfo/$id.metainfo.xml" "/usr/share/icons/hicolor/scalable/apps/$id.svg" \
         /usr/share/doc/xrl-config-tool/README.md /usr/share/doc/xrl-config-tool/docs/user-guide.md \
         /usr/share/doc/xrl-config-tool/copyright /usr/share/doc/xrl-config-tool/changelog.Debian.gz \
         "${man_pages[@]}"; do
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
[ "$(field Version)" = "$package_version" ] || problem "Version: $(field Version), expected $package_version"
[ "$(field Architecture)" = "$arch" ] || problem "Architecture: $(field Architecture), expected $arch"
depends="$(field Depends)"
# The Qt libraries are those of the Qt the tree was built with (XRL_QT_MAJOR).
case "${XRL_QT_MAJOR:-5}" in
  5) qtlibs="libqt5core5a libqt5gui5 libqt5widgets5" ;;
  6) qtlibs="libqt6core6 libqt6gui6 libqt6widgets6" ;;
  *) echo "FAIL: XRL_QT_MAJOR is ${XRL_QT_MAJOR}" >&2; exit 1 ;;
esac
for lib in $qtlibs libc6; do
  grep -q "\b$lib\b" <<<"$depends" || problem "Depends does not name $lib: $depends"
done
# Every shared library a packaged program needs comes from a package Depends names.
dpkg-deb -x "$deb" "$out/root"
multiarch="$(dpkg-architecture -qDEB_HOST_MULTIARCH)"
for program in "${programs[@]}"; do
  for soname in $(readelf -dW "$out/root/usr/bin/$program" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
    # Where this architecture's loader finds it (another architecture's copy,
    # such as libc6-i386's /lib32, does not count).
    owner="$({ dpkg -S "/lib/$multiarch/$soname" "/usr/lib/$multiarch/$soname" "*/$multiarch/*/$soname" 2>/dev/null ||
      true; } | head -n1 | cut -d: -f1)"
    if [ -z "$owner" ]; then
      problem "$program needs $soname, which no installed package holds"
    elif ! grep -q "\b$owner\b" <<<"$depends"; then
      problem "$program needs $soname of $owner, which Depends does not name: $depends"
    fi
  done
done
for f in Maintainer Section Homepage Description; do
  [ -n "$(field "$f")" ] || problem "no $f field"
done

# CPACK_STRIP_FILES took effect: a Debug tree must not ship its debug info.
file -b "$(dirname "$deb")/_CPack_Packages/Linux/DEB/"*/usr/bin/xrl-config-tool | grep -q 'not stripped' &&
  problem "xrl-config-tool is not stripped in the package"

# Every lintian override in the package says why, in a comment right above it.
grep -qx /usr/share/lintian/overrides/xrl-config-tool <<<"$contents" || problem "the lintian overrides are not in the package"
unexplained="$(awk '/^#/ {why=1; next} /^[[:space:]]*$/ {why=0; next} !why {print} {why=0}' "$dist/debian/lintian-overrides")"
[ -z "$unexplained" ] || problem "lintian overrides without a reason above them: $unexplained"
# lintian prints E: errors, W: warnings, I: infos and O: overridden tags. It
# exits non-zero only when it could not check the package. Root needs --allow-root.
lintian_args=(--display-info --show-overrides --tag-display-limit 0 --fail-on none)
[ "$(id -u)" -ne 0 ] || lintian_args+=(--allow-root)
if ! lintian "${lintian_args[@]}" "$deb" >"$out/lintian.log" 2>&1; then
  problem "lintian failed: $(cat "$out/lintian.log")"
else
  cat "$out/lintian.log"
  grep -q '^[EW]: ' "$out/lintian.log" && problem "lintian reports errors or warnings (above)"
  if [ "$hardened" = ON ]; then
    grep -q '^[EWI]: .* hardening-' "$out/lintian.log" &&
      problem "built with XRL_HARDENING, yet lintian finds hardening missing (above)"
  fi
fi
if [ "$hardened" = ON ]; then
  # The same from the programs themselves: bound at start (bindnow), with a
  # read-only relocation table (relro), and the stack protector.
  for program in "${programs[@]}"; do
    elf="$out/root/usr/bin/$program"
    # Whole outputs first: grep -q stopping early would fail the pipe (pipefail).
    dynamic="$(readelf -dW "$elf")" segments="$(readelf -lW "$elf")" symbols="$(readelf --dyn-syms -W "$elf")"
    grep -q 'FLAGS.* NOW' <<<"$dynamic" || problem "$program is not linked with -z now"
    grep -q GNU_RELRO <<<"$segments" || problem "$program has no RELRO segment"
    grep -q ' __stack_chk_fail@' <<<"$symbols" || problem "$program has no stack protector"
  done
fi

[ "$fail" -eq 0 ] && { echo "$(basename "$deb"):"; dpkg-deb -I "$deb"; }
exit "$fail"
