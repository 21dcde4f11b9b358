#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Builds the .deb from the build folder, unpacks it into a temporary root and checks what a
# desktop sees: the desktop entry, the AppStream metadata, the icons, the manual page and the
# program itself; then lintian and appstreamcli judge the package as a distribution would.
# The commands are read from the command table's source, so no second list is kept here.
# The manual page's places are checked against the README's table of places, and the
# screenshots against the page they were taken from.
# Usage: check-package.sh BUILD_DIR APPLICATION_ID VERSION COMMAND_TABLE_SOURCE SOURCE_DIR
set -euo pipefail
build=$1 id=$2 version=$3 table=$4 source=$5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Packed for /usr, where a distribution installs it and where lintian judges it, whatever prefix
# the build folder was configured with.
cpack -G DEB -D CPACK_PACKAGING_INSTALL_PREFIX=/usr --config "$build/CPackConfig.cmake" \
  -B "$work/out" >"$work/cpack.log" ||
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

# Any complaint of the validator fails, a hint included.
validation=$(desktop-file-validate "$share/applications/$id.desktop" 2>&1) &&
  [[ -z $validation ]] || { echo "desktop-file-validate: $validation"; exit 1; }
# One-click "Add to Torvane" links reach the program through the desktop entry.
entry="$share/applications/$id.desktop"
grep -qx 'MimeType=x-scheme-handler/torvane;' "$entry" || { echo "no torvane: link handler in $entry"; exit 1; }
grep -Eqx 'Exec=torvane %u' "$entry" || { echo "Exec does not pass the link: $(grep ^Exec "$entry")"; exit 1; }
[[ -s $share/icons/hicolor/scalable/apps/$id.svg ]] || { echo "no icon"; exit 1; }
for size in 16 22 24 32 48 64 128 256; do
  icon=$share/icons/hicolor/${size}x$size/apps/$id.png
  [[ $(file -b "$icon") == "PNG image data, $size x $size,"* ]] || { echo "bad icon: $icon"; exit 1; }
done
[[ -s $share/doc/torvane/copyright && -s $share/doc/torvane/changelog.Debian.gz ]] ||
  { echo "no copyright or changelog in $share/doc/torvane"; exit 1; }

# The application id keeps its capitals, so that note is expected. Debian 12's appstreamcli
# (0.16) predates AppStream 1.0's <developer> element and calls it unknown; later ones accept
# it. Any other note fails.
validation=$(appstreamcli validate --pedantic --no-net "$share/metainfo/$id.metainfo.xml" 2>&1) ||
  { echo "$validation"; exit 1; }
notes=$(grep -E '^[EWIP]: ' <<<"$validation" |
  grep -vE ': cid-contains-uppercase-letter |: unknown-tag developer$' || true)
[[ -z $notes ]] || { echo "appstreamcli validate --pedantic: $notes"; exit 1; }

# Infos are shown (with their explanations) when something else fails; the README names the
# ones that remain and why.
lintian --pedantic --display-info --info --fail-on error,warning "$deb" >"$work/lintian.log" 2>&1 ||
  { cat "$work/lintian.log"; exit 1; }

manual=$share/man/man1/torvane.1.gz
page=$(MANWIDTH=80 LC_ALL=C.UTF-8 man --warnings -l "$manual" 2>"$work/man.log")
[[ ! -s $work/man.log ]] || { echo "man -l warns:"; cat "$work/man.log"; exit 1; }
for section in SYNOPSIS "THE WINDOW" OPTIONS LINKS "HEADLESS USE" COMMANDS FILES ENVIRONMENT "EXIT STATUS"; do
  grep -q "^$section\$" <<<"$page" || { echo "the manual page has no $section section"; exit 1; }
done
# Every Linux place of the README's table (its paths in ~ or an XDG variable) is in the manual
# page, and so is the form of a one-click link.
roff=$(gzip -dc "$manual" | sed -E 's/\\-/-/g; s/\\f[BIRP]//g')
mapfile -t places < <(grep -E '^\| (settings|Steam|collection store|downloads cache) ' "$source/README.md" |
  awk -F' \\| ' '{ print $2 }' | grep -oE '`[~$][^`]*`' | tr -d '`' | sort -u)
((${#places[@]} > 5)) || { echo "no places read from the README: ${places[*]}"; exit 1; }
for place in "${places[@]}" "torvane://add?url="; do
  grep -qF -- "$place" <<<"$roff" || { echo "the manual page lacks $place, which the README gives"; exit 1; }
done
if [[ -e $share/torvane ]]; then echo "a store was installed: $share/torvane"; exit 1; fi

# Screenshots taken from an older page than this one show what a user no longer sees.
[[ $(cat "$source/packaging/screenshots/page.sha256") == $("$source/scripts/page-hash" "$source") ]] ||
  { echo "the screenshots are older than the page: run scripts/screenshots"; exit 1; }

cd "$work"
[[ $("$prefix/torvane" --version) == "Torvane $version" ]] || { echo "wrong --version"; exit 1; }
answer=$(HOME="$work/home" "$prefix/torvane" invoke get_current_version | tail -n1)
[[ $answer == "\"$version\"" ]] || { echo "get_current_version answered $answer"; exit 1; }

# Every row of the table: listed by `invoke --list` and described in the manual page.
mapfile -t commands < <(sed -nE 's/^ *\{"([a-z_]+)", \{.*\}, Runs::.*/\1/p' "$table")
((${#commands[@]} > 0)) || { echo "no command read from $table"; exit 1; }
listed=$("$prefix/torvane" invoke --list | cut -d' ' -f1)
[[ $(sort <<<"$listed") == $(printf '%s\n' "${commands[@]}" | sort) ]] ||
  { echo "invoke --list: $listed"; echo "the table: ${commands[*]}"; exit 1; }
[[ $("$prefix/torvane" --list) == "$("$prefix/torvane" invoke --list)" ]] || { echo "--list differs"; exit 1; }
for command in "${commands[@]}"; do
  grep -q "^       $command\b" <<<"$page" || { echo "the manual page lacks $command"; exit 1; }
done
# Without a display the window cannot open, but the program must get as far as asking for one:
# the window module is found in the package's library folder.
window=$(env -u DISPLAY -u WAYLAND_DISPLAY "$prefix/torvane" 2>&1 || true)
[[ $window == *"cannot open the display"* ]] || { echo "the window did not start: $window"; exit 1; }
echo "package $(basename "$deb") passed"
