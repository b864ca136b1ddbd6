#!/bin/sh
# Writes CHANGELOG.md as a Debian changelog (the file a native package ships as
# usr/share/doc/PACKAGE/changelog.gz) on stdout.
# Usage: changelog.sh CHANGELOG.md PACKAGE MAINTAINER
# Each `## VERSION - YYYY-MM-DD` section becomes one entry; its text (the `### ...`
# headings and the items under them) becomes the entry's lines, wrapped at 78 columns.
set -eu
changelog=$1 package=$2 maintainer=$3
# A section's date in RFC 2822 form, as a Debian changelog's trailer line gives it.
LC_ALL=C awk -v package="$package" -v maintainer="$maintainer" '
  function flush_item() {
    if (item != "") wrap(item, lead, cont)
    item = ""
  }
  function wrap(text, first, rest,   n, words, i, line) {
    n = split(text, words, " ")
    line = first
    for (i = 1; i <= n; i++) {
      if (length(line) + length(words[i]) + 1 > 78 && line != first && line != rest) {
        print line
        line = rest
      }
      line = line ((line == first || line == rest) ? "" : " ") words[i]
    }
    if (line != first && line != rest) print line
  }
  function close_entry() {
    flush_item()
    if (version != "") {
      cmd = "date -R -u -d " date " 2>/dev/null"
      stamp = ""
      cmd | getline stamp
      close(cmd)
      if (stamp == "") { print "changelog.sh: bad date " date > "/dev/stderr"; exit 1 }
      print ""
      print " -- " maintainer "  " stamp
    }
  }
  /^## [0-9]/ {
    close_entry()
    if (version != "") print ""
    version = $2; date = $4
    print package " (" version ") unstable; urgency=medium"
    print ""
    next
  }
  version == "" { next }
  /^### / { flush_item(); sub(/^### /, ""); wrap($0 ":", "  * ", "    "); next }
  /^- / { flush_item(); item = substr($0, 3); lead = "    - "; cont = "      "; next }
  /^  +[^ ]/ && item != "" { sub(/^ +/, ""); item = item " " $0; next }
  /^[^ #-]/ { flush_item(); item = $0; lead = "  * "; cont = "    "; next }
  /^$/ { flush_item(); next }
  END { close_entry() }
' "$changelog"
