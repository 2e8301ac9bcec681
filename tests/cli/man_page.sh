#!/usr/bin/env bash
# The man page zorvane(1) renders without a warning and carries the help:
# the commands, every option, the key rules, the exit statuses, the
# examples and the pointers to other tools.
# usage: man_page.sh FILE
set -euo pipefail
page=$1
# Unjustified, unhyphenated, every run of white space one space: phrases
# are found across line breaks.
rendered=$(MANWIDTH=80 man --nj --nh --warnings -l "$page" 2>"$page.warnings" | col -b | tr -s "[:space:]" " ")
if [ -s "$page.warnings" ]; then
    echo "man reports:"; cat "$page.warnings"; exit 1
fi
missing=0
for word in 'zorvane - MD5 digests and DES-ECB hex cipher texts' 'md5 [TEXT...]' 'encrypt [TEXT...]' \
    'decrypt [HEX...]' --key-file --key --input --output --null --crlf --strict --keep-going --on-error \
    --max-errors --reject --csv --field --header --delimiter --check --check-field --version ZORVANE_KEY \
    '"\r\n"' 'first 8 bytes count' 'digests texts, not files' 'EXAMPLES' '$ zorvane md5 --check -i digests.txt' \
    'SEE ALSO md5sum(1)' 'Exit status' 'wrong usage' 'out of memory' 'temporary file' --key-hex --key-format \
    --utf8 --as --append --status --quiet 'not valid UTF-8 at byte N' 'is the key right?' 'use --crlf' \
    'non-dumpable' 'O_TMPFILE' 'empty line' 'byte-order mark' '$ zorvane md5 --check --status'; do
    grep -qF -- "$word" <<<"$rendered" || { echo "the rendered page lacks: $word"; missing=1; }
done
[ $missing -eq 0 ] && echo "zorvane(1) renders: $(wc -w <<<"$rendered") words"
exit $missing
