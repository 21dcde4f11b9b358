#!/bin/sh
# SPDX-License-Identifier: MIT
# The layering check against small trees of its own: it must find an include without a
# link and a loop of three folders, and pass a tree that has neither.
# Usage: check-layering-test.sh CHECKER
set -eu
checker=$1
tree=$(mktemp -d)
trap 'rm -rf "$tree"' EXIT

folder() {  # folder NAME LINKED... : a core folder whose library links the named ones
  name=$1
  shift
  mkdir -p "$tree/core/$name"
  links=""
  for to in "$@"; do links="$links torvane_$to"; done
  printf 'add_library(torvane_%s %s.cpp)\ntarget_link_libraries(torvane_%s PUBLIC\n  torvane_support%s)\n' \
    "$name" "$name" "$name" "$links" >"$tree/core/$name/CMakeLists.txt"
}
includes() {  # includes FROM TO
  printf '#include "core/%s/%s.h"\n' "$2" "$2" >>"$tree/core/$1/$1.cpp"
}

folder support
folder a b
folder b c
folder c
folder d b
includes a b
includes b c
includes d c
if ! out=$(sh "$checker" "$tree"); then
  echo "a layered tree was refused:"
  echo "$out"
  exit 1
fi

includes c a
includes d a
status=0
out=$(sh "$checker" "$tree") || status=$?
expect() {
  if ! printf '%s\n' "$out" | grep -qx "$1"; then
    echo "missing from the report: $1"
    echo "$out"
    exit 1
  fi
}
[ "$status" -ne 0 ] || { echo "a loop of three folders passed"; exit 1; }
expect "c -> a"
expect "d -> a"
expect "a"
expect "b"
expect "c"
echo "ok"
