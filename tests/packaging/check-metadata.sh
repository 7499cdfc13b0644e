#!/usr/bin/env bash
# The desktop entry, the MIME definition, the metainfo and the icon must name
# one another the same way, and the metainfo must list the release being built.
#   check-metadata.sh <dist dir> <app id> <version>
set -euo pipefail
dist="$1" id="$2" version="$3"
desktop="$dist/$id.desktop" mime="$dist/$id.mime.xml" meta="$dist/$id.metainfo.xml"
fail=0
problem() { echo "FAIL: $*" >&2; fail=1; }

for f in "$desktop" "$mime" "$meta" "$dist/$id.svg"; do
  [ -f "$f" ] || problem "missing $f"
done
[ "$fail" -eq 0 ] || exit 1

key() { sed -n "s/^$1=//p" "$desktop"; }
xpath() { xmllint --xpath "$2" "$1" 2>/dev/null || true; }

mime_type="$(xpath "$mime" 'string(//*[local-name()="mime-type"]/@type)')"
[ -n "$mime_type" ] || problem "$mime defines no MIME type"
case ";$(key MimeType)" in
  *";$mime_type;"*) ;;
  *) problem "MimeType= of $desktop does not list $mime_type" ;;
esac
[ "$(key Icon)" = "$id" ] || problem "Icon= of $desktop is '$(key Icon)', expected $id"
[ "$(xpath "$mime" 'string(//*[local-name()="icon"]/@name)')" = "$id" ] ||
  problem "the MIME type's icon is not $id"
exec_line="$(key Exec)"
[ "${exec_line%% *}" = "xrl-config-tool" ] || problem "Exec= does not start xrl-config-tool: $exec_line"

[ "$(xpath "$meta" 'string(/component/id)')" = "$id" ] || problem "metainfo id is not $id"
[ "$(xpath "$meta" 'string(/component/launchable[@type="desktop-id"])')" = "$id.desktop" ] ||
  problem "metainfo launchable is not $id.desktop"
[ "$(xpath "$meta" 'string(/component/provides/mediatype)')" = "$mime_type" ] ||
  problem "metainfo does not provide $mime_type"
[ "$(xpath "$meta" 'string(/component/name)')" = "$(key Name)" ] ||
  problem "metainfo name and desktop Name= differ"
# The licence the metainfo declares is the one of the package's copyright file
# (its "Files: *" paragraph) and of LICENSE.
copyright="$dist/debian/copyright"
license="$(awk '/^Files: \*$/ {files=1; next} files && /^License: / {print $2; exit} /^$/ {files=0}' "$copyright")"
[ -n "$license" ] || problem "$copyright has no License for Files: *"
[ "$(xpath "$meta" 'string(/component/project_license)')" = "$license" ] ||
  problem "metainfo project_license is '$(xpath "$meta" 'string(/component/project_license)')', the copyright file says $license"
if [ "$license" = Apache-2.0 ]; then
  grep -q 'Apache License' "$dist/../LICENSE" && grep -q 'Version 2.0, January 2004' "$dist/../LICENSE" ||
    problem "LICENSE is not the Apache License 2.0 the copyright file names"
fi
newest="$(xpath "$meta" 'string(/component/releases/release[1]/@version)')"
[ "$newest" = "$version" ] ||
  problem "the newest release in $meta is '$newest', the project version is $version"

exit "$fail"
