#!/usr/bin/env bash
# Writes the manual pages of qel and qelview from the tools' own help texts, so that the pages
# say exactly what --help says: qel.1 has a section per command (qel help COMMAND), qelview.1
# the viewer's usage. Usage: manpages.sh QEL QELVIEW VERSION OUTDIR
set -euo pipefail
qel=$1 qelview=$2 version=$3 out=$4
mkdir -p "$out"

# Text as it is, in a no-fill block: backslashes doubled, lines that start with a dot or an
# apostrophe protected from being read as requests.
verbatim() {
  printf '.nf\n'
  sed -e 's/\\/\\e/g' -e "s/^\\([.']\\)/\\\\\\&\\1/"
  printf '.fi\n'
}

{
  printf '.TH QEL 1 "" "qel %s" "User Commands"\n' "$version"
  printf '.SH NAME\nqel \\- seismological stores and analysis files from the command line\n'
  printf '.SH SYNOPSIS\n'
  "$qel" help | sed -n '1,/^$/p' | sed '/^$/d' | verbatim
  printf '.SH DESCRIPTION\n'
  printf 'qel creates, inspects and converts the files of the qel libraries: ring-buffer files of\n'
  printf 'digitiser packets, X-block rings, log buffers, Y-files, pick files, station, response and\n'
  printf 'map files, and the exchange formats of the field. Every command below is also described\n'
  printf 'by \\fBqel help\\fR \\fICOMMAND\\fR and \\fBqel\\fR \\fICOMMAND\\fR \\fB\\-\\-help\\fR.\n'
  "$qel" help | sed '1,/^$/d' | verbatim
  printf '.SH COMMANDS\n'
  for cmd in $("$qel" help | sed -n '/^Commands:/,/^$/s/^  \([a-z][a-z0-9]*\)  .*/\1/p'); do
    printf '.SS %s\n' "$cmd"
    "$qel" help "$cmd" | verbatim
  done
  printf '.SH EXIT STATUS\n0 success, 1 failure (the reason is printed on standard error), 2 usage error.\n'
  printf '.SH SEE ALSO\n\\fBqelview\\fR(1)\n'
} >"$out/qel.1"

{
  printf '.TH QELVIEW 1 "" "qel %s" "User Commands"\n' "$version"
  printf '.SH NAME\nqelview \\- the qel viewer: map files, pick files and the table editor on X11\n'
  printf '.SH SYNOPSIS\n'
  "$qelview" --help | sed -n '1p' | verbatim
  printf '.SH DESCRIPTION\n'
  "$qelview" --help | sed '1d' | verbatim
  printf '.SH SEE ALSO\n\\fBqel\\fR(1)\n'
} >"$out/qelview.1"
