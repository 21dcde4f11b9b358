#!/bin/sh
# SPDX-License-Identifier: MIT
# Writes the manual page from its template and the built program, so that its lists never
# fall behind: the synopsis and the options come from `torvane --help`, and each
# `.\" @command NAME` line of the template becomes the command's heading with the argument
# keys `torvane --list` gives (an optional key in brackets). A command of the table without
# a description, or a description of a command the table lacks, stops the build.
# Usage: make-manual.sh PROGRAM TEMPLATE OUTPUT
set -eu
program=$1 template=$2 output=$3
trap 'rm -f "$output.new"' EXIT

help=$("$program" --help)
list=$("$program" --list)

printf '%s\n' "$help" | awk -v list="$list" -v template="$template" '
# Roff takes "-" as a hyphen and a leading "." or "\x27" as a request.
function roff(text) {
  gsub(/\\/, "\\e", text)
  gsub(/-/, "\\-", text)
  sub(/^[.\x27]/, "\\\\\\&&", text)
  return text
}
function sentence(text) {
  return toupper(substr(text, 1, 1)) substr(text, 2) "."
}
# The usage: "  torvane FORM   description", the description continued on lines indented
# as far as it starts.
/^  torvane/ {
  line = substr($0, 3)
  split(line, parts, /  +/)
  forms[++count] = parts[1]
  texts[count] = parts[2]
  next
}
count && /^   +[^ ]/ {
  sub(/^ +/, "")
  texts[count] = texts[count] " " $0
}
END {
  rows = split(list, lines, "\n")
  for (i = 1; i <= rows; i++) {
    n = split(lines[i], words, / +/)
    keys = ""
    for (w = 3; w <= n; w++) {
      key = words[w]
      if (key ~ /^\[/) {
        gsub(/[][]/, "", key)
        keys = keys " [\\fI" key "\\fR]"
      } else {
        keys = keys " \\fI" key "\\fR"
      }
    }
    heading[words[1]] = "\\fB" words[1] "\\fR" keys
  }
  status = 0
  while ((getline line < template) > 0) {
    if (line == ".\\\" @synopsis") {
      for (i = 1; i <= count; i++) {
        rest = forms[i]
        sub(/^torvane ?/, "", rest)
        print ".B torvane"
        if (rest != "") print roff(rest)
        if (i < count) print ".br"
      }
    } else if (line == ".\\\" @options") {
      for (i = 1; i <= count; i++) {
        form = forms[i]
        sub(/^torvane /, "", form)
        if (form !~ /^-/) continue
        print ".TP"
        print ".B " roff(form)
        print roff(sentence(texts[i]))
      }
    } else if (line ~ /^\.\\" @command /) {
      name = substr(line, length(".\\\" @command ") + 1)
      if (!(name in heading)) {
        print "make-manual.sh: the manual describes " name ", which the command table lacks" > "/dev/stderr"
        status = 1
      }
      described[name] = 1
      print ".TP"
      print heading[name]
    } else {
      print line
    }
  }
  for (name in heading) {
    if (!(name in described)) {
      print "make-manual.sh: the manual does not describe " name > "/dev/stderr"
      status = 1
    }
  }
  exit status
}' >"$output.new"
mv "$output.new" "$output"
