#!/usr/bin/env bash
# Installs a built tree into a scratch prefix (without building) and checks it
# the way a desktop would use it: the files in their standard places, nothing
# that does not belong there, *.xrl files recognised as policies through the
# MIME database, and the tool registered as their default application.
#   check-install.sh <build dir> <scratch dir> <app id> <source dir> <program>...
set -euo pipefail
build="$1" scratch="$2" id="$3" src="$4"
shift 4
programs=("$@")
for tool in identify update-mime-database update-desktop-database mimetype xdg-mime desktop-file-validate; do
  command -v "$tool" >/dev/null || { echo "FAIL: $tool is missing; run scripts/setup" >&2; exit 1; }
done

rm -rf "$scratch"
mkdir -p "$scratch"
prefix="$scratch/usr"
"${CMAKE:-cmake}" --install "$build" --prefix "$prefix" >"$scratch/install.log"
share="$prefix/share"
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

for f in "${programs[@]/#/bin/}" \
         "share/applications/$id.desktop" "share/mime/packages/$id.xml" \
         "share/metainfo/$id.metainfo.xml" "share/icons/hicolor/scalable/apps/$id.svg" \
         share/doc/xrl-config-tool/README.md share/doc/xrl-config-tool/docs/screenshot-start.png \
         share/doc/xrl-config-tool/docs/user-guide.md share/doc/xrl-config-tool/docs/xrlctl.md; do
  [ -f "$prefix/$f" ] || problem "not installed: $f"
done
for f in "${programs[@]/#/bin/}"; do
  [ -x "$prefix/$f" ] || problem "not executable: $f"
done
for page in "$src"/docs/*.1; do
  [ -e "$page" ] || continue
  installed="$share/man/man1/$(basename "$page").gz"
  if [ ! -f "$installed" ]; then
    problem "man page $(basename "$page") not installed (compressed)"
  elif ! gzip -dc "$installed" | cmp -s - "$page"; then
    problem "$installed is not docs/$(basename "$page")"
  fi
done
# Every program has its page; lintian counts one without as a fault.
for program in "${programs[@]}"; do
  [ -f "$share/man/man1/$program.1.gz" ] || problem "$program has no man page (docs/$program.1)"
done
# The Debian copyright and changelog, as in dist/debian.
doc="$share/doc/xrl-config-tool"
cmp -s "$doc/copyright" "$src/dist/debian/copyright" || problem "$doc/copyright is not dist/debian/copyright"
if [ ! -f "$doc/changelog.Debian.gz" ]; then
  problem "changelog.Debian.gz not installed"
elif ! gzip -dc "$doc/changelog.Debian.gz" | cmp -s - "$src/dist/debian/changelog"; then
  problem "$doc/changelog.Debian.gz is not dist/debian/changelog"
fi
for size in 16 24 32 48 64 128 256; do
  png="$share/icons/hicolor/${size}x${size}/apps/$id.png"
  if [ ! -f "$png" ]; then
    problem "no ${size}x${size} icon"
  elif [ "$(identify -format '%wx%h' "$png")" != "${size}x${size}" ]; then
    problem "$png is $(identify -format '%wx%h' "$png"), not ${size}x${size}"
  fi
done
unwanted="$(cd "$prefix" && find . \( -name '*.a' -o -name '*.so*' -o -name 'tst_*' -o -name 'bench_*' \
  -o -name 'xrl-docshots' -o -name '*.h' -o -name 'fuzz_*' \) -print)"
[ -z "$unwanted" ] || problem "installed what does not belong to a user: $unwanted"

# The desktop entry as installed.
desktop-file-validate "$share/applications/$id.desktop" || problem "installed desktop file does not validate"

# The MIME database built from the installed definition alone. The home
# folders are empty so nothing of the user's own set-up takes part.
mkdir -p "$scratch/home/config" "$scratch/home/data"
export HOME="$scratch/home" XDG_CONFIG_HOME="$scratch/home/config" XDG_CONFIG_DIRS="$scratch/home/config"
export XDG_DATA_HOME="$scratch/home/data" XDG_DATA_DIRS="$share"
unset XDG_CURRENT_DESKTOP DESKTOP_SESSION KDE_FULL_SESSION GNOME_DESKTOP_SESSION_ID XDG_MENU_PREFIX
errors="$(update-mime-database "$share/mime" 2>&1 >/dev/null)"
[ -z "$errors" ] || problem "update-mime-database: $errors"
update-desktop-database "$share/applications"

printf '{\n  "channels": 4,\n  "whitelist": [],\n  "blacklist": []\n}\n' >"$scratch/office.xrl"
cp "$scratch/office.xrl" "$scratch/office.json"
type="$(xdg-mime query filetype "$scratch/office.xrl")"
[ "$type" = "application/x-xrl-policy" ] || problem "office.xrl is '$type', not application/x-xrl-policy"
type="$(xdg-mime query filetype "$scratch/office.json")"
[ "$type" != "application/x-xrl-policy" ] || problem "office.json is taken for a policy: the type is claimed beyond *.xrl"
grep -qx 'application/x-xrl-policy application/json' "$share/mime/subclasses" ||
  problem "the policy type is not a subclass of application/json"
grep -qx "application/x-xrl-policy:$id" "$share/mime/icons" || problem "the policy type has no icon $id"
app="$(xdg-mime query default application/x-xrl-policy)"
[ "$app" = "$id.desktop" ] || problem "the default application for policies is '$app', not $id.desktop"

[ "$fail" -eq 0 ] && echo "installed tree in $prefix is complete"
exit "$fail"
