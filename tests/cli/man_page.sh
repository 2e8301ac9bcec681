#!/usr/bin/env bash
# The man page zorvane(1) renders without a warning and carries the help:
# the commands, every option, the key rules and the exit statuses.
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
    'decrypt [HEX...]' --key-file --key --input --output --null --keep-going --version ZORVANE_KEY \
    '"\r\n"' 'first 8 bytes count' 'Exit status' 'wrong usage'; do
    grep -qF -- "$word" <<<"$rendered" || { echo "the rendered page lacks: $word"; missing=1; }
done
[ $missing -eq 0 ] && echo "zorvane(1) renders: $(wc -w <<<"$rendered") words"
exit $missing
