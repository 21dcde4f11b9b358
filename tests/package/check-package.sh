#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb from the build folder, unpacks it into a temporary root and checks what a
# desktop sees: the desktop entry, the AppStream metadata, the icon and the program itself.
# Usage: check-package.sh BUILD_DIR APPLICATION_ID VERSION
set -euo pipefail
build=$1 id=$2 version=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" ||
  { cat "$work/cpack.log"; exit 1; }
debs=("$work"/out/*.deb)
((${#debs[@]} == 1)) || { echo "expected one package, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}

depends=$(dpkg-deb -f "$deb" Depends)
for needed in xdg-utils libwebkit2gtk-4.1 libgtk-3 libcurl; do
  [[ $depends == *"$needed"* ]] || { echo "Depends lacks $needed: $depends"; exit 1; }
done

dpkg-deb -x "$deb" "$work/root"
prefix=$(find "$work/root" -path '*/bin/torvane' -printf '%h\n' | head -n1)
[[ -n $prefix ]] || { echo "no bin/torvane in the package"; exit 1; }
share=$(dirname "$prefix")/share

desktop-file-validate "$share/applications/$id.desktop"
# One-click "Add to Torvane" links reach the program through the desktop entry.
entry="$share/applications/$id.desktop"
grep -qx 'MimeType=x-scheme-handler/torvane;' "$entry" || { echo "no torvane: link handler in $entry"; exit 1; }
grep -Eqx 'Exec=torvane %u' "$entry" || { echo "Exec does not pass the link: $(grep ^Exec "$entry")"; exit 1; }
appstreamcli validate --no-net "$share/metainfo/$id.metainfo.xml"
[[ -s $share/icons/hicolor/scalable/apps/$id.svg ]] || { echo "no icon"; exit 1; }
if [[ -e $share/torvane ]]; then echo "a store was installed: $share/torvane"; exit 1; fi

cd "$work"
[[ $("$prefix/torvane" --version) == "Torvane $version" ]] || { echo "wrong --version"; exit 1; }
answer=$(HOME="$work/home" "$prefix/torvane" invoke get_current_version | tail -n1)
[[ $answer == "\"$version\"" ]] || { echo "get_current_version answered $answer"; exit 1; }
# Without a display the window cannot open, but the program must get as far as asking for one:
# the window module is found in the package's library folder.
window=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/torvane" 2>&1 || true)
[[ $window == *"cannot open the display"* ]] || { echo "the window did not start: $window"; exit 1; }
echo "package $(basename "$deb") passed"
