#!/usr/bin/env bash
# The man pages of the C and C++ APIs, zorvane_core(3) and zorvane(3).
#   man_pages.sh check PAGE HEADER...
#       The page renders without a warning, has the usual sections, and
#       carries every name that the headers declare (functions, types,
#       classes and their members, enumerators, macros) in its SYNOPSIS and
#       again in the text after it; every exported function is in NAME too,
#       and each status with a message in the header is listed with it.
#   man_pages.sh examples PAGE RUNNER PREFIX WORK
#       Every program in EXAMPLES (a block whose first line is its build
#       command) is built against the installed tree PREFIX by RUNNER
#       (examples/run.sh) and must print the block that follows it.
#   man_pages.sh installed MANDIR PAGE NAME...
#       After an install, `man -w 3 PAGE` and `man -w NAME` find
#       MANDIR/man3/PAGE.3.gz (man resolves the link NAME.3.gz to the page it
#       leads to) and `man NAME` shows that page, for each NAME.
set -euo pipefail

# Unjustified, unhyphenated, every run of white space one space.
render() { MANWIDTH=80 man --nj --nh "$@" 2>&1 | col -b; }
flat() { tr -s '[:space:]' ' '; }

# The text of one section of a rendered page: from its heading to the next.
section() { awk -v want="$1" '/^[A-Z][A-Z ]*$/ { on = ($0 == want); next } on'; }

# The names a header declares, one a line, each with its kind:
# "function NAME" for what the library exports, "name NAME" for the rest.
declared() {
    local header
    for header in "$@"; do
        grep -oE 'ZORVANE_API[^(;]*[ *][A-Za-z_][A-Za-z0-9_]*\(' "$header" \
            | sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/function \1/' || true
        grep -oE 'static __inline [^(]*[ *][A-Za-z_][A-Za-z0-9_]*\(' "$header" \
            | sed -E 's/.*[ *]([A-Za-z_][A-Za-z0-9_]*)\($/name \1/' || true
        grep -oE '^(typedef (struct|enum)|class ZORVANE_API) [A-Za-z_][A-Za-z0-9_]*' "$header" \
            | sed -E 's/.* /name /' || true
        grep -oE '^ +ZORVANE_[A-Z0-9_]+ = ' "$header" | sed -E 's/^ +([A-Z0-9_]+) = $/name \1/' || true
        # Macros, less the include guard (the name of the first #ifndef).
        local guard
        guard=$(grep -m1 -oE '^#ifndef [A-Z_]+' "$header" | cut -d' ' -f2 || true)
        grep -oE '^#define [A-Z][A-Z0-9_]*' "$header" | cut -d' ' -f2 | grep -vx "${guard:-.}" \
            | sed 's/^/name /' || true
        # The public members of each exported class, but its constructors.
        awk '/^class ZORVANE_API / { cls = $3; next } cls && /^};/ { cls = ""; next }
             cls { while (match($0, /[A-Za-z_][A-Za-z0-9_]*\(/)) {
                       name = substr($0, RSTART, RLENGTH - 1); $0 = substr($0, RSTART + RLENGTH)
                       if (name != cls && name != "operator") print "name " name } }' "$header"
    done | sort -u
}

action=$1
shift
case $action in
    check)
        page=$1
        shift
        warnings=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null || true)
        if [ -n "$warnings" ]; then
            echo "man reports for $page:"; echo "$warnings"; exit 1
        fi
        rendered=$(render -l "$page")
        missing=0
        for heading in NAME SYNOPSIS DESCRIPTION 'RETURN VALUE' ERRORS EXAMPLES 'SEE ALSO'; do
            grep -qx "$heading" <<<"$rendered" || { echo "no section $heading"; missing=1; }
        done
        name_section=$(section NAME <<<"$rendered" | flat)
        synopsis=$(section SYNOPSIS <<<"$rendered" | flat)
        # Everything after the SYNOPSIS.
        text=$(awk '/^DESCRIPTION$/ { on = 1 } on' <<<"$rendered" | flat)
        count=0
        while read -r kind name; do
            count=$((count + 1))
            grep -qw -- "$name" <<<"$synopsis" || { echo "not in the SYNOPSIS: $name"; missing=1; }
            grep -qw -- "$name" <<<"$text" || { echo "not described after the SYNOPSIS: $name"; missing=1; }
            if [ "$kind" = function ] && ! grep -qw -- "$name" <<<"$name_section"; then
                echo "not in NAME: $name"; missing=1
            fi
        done < <(declared "$@")
        [ "$count" -gt 0 ] || { echo "no names found in $*"; exit 1; }
        # Each status with its message, as the header's comments give it.
        errors=$(section ERRORS <<<"$rendered" | flat)
        while IFS=$'\t' read -r status message; do
            grep -qF -- "$status \"$message\"" <<<"$errors" \
                || { echo "ERRORS does not list $status \"$message\""; missing=1; }
        done < <(sed -nE 's/^ +(ZORVANE_[A-Z_]+) = [0-9]+,? *\/\* "([^"]+)".*/\1\t\2/p' "$@")
        [ $missing -eq 0 ] && echo "$(basename "$page") renders, $(wc -w <<<"$rendered") words, $count names of $*"
        exit $missing
        ;;
    examples)
        page=$1 runner=$2 prefix=$3 work=$4
        rm -rf "$work"
        mkdir -p "$work/src"
        # The blocks between .EX and .EE in EXAMPLES, unescaped, one file each.
        awk -v dir="$work/src" '
            /^\.SH / { in_examples = ($2 == "EXAMPLES"); next }
            in_examples && /^\.EX/ { n++; file = sprintf("%s/block%d", dir, n); printf "" > file; next }
            in_examples && /^\.EE/ { close(file); file = ""; next }
            file { gsub(/\\\(aq/, "\047"); gsub(/\\\(dq/, "\""); gsub(/\\-/, "-"); gsub(/\\e/, "\\"); print >> file }
        ' "$page"
        built=0 n=1
        while [ -f "$work/src/block$n" ]; do
            first=$(head -n 1 "$work/src/block$n")
            case $first in
                '/* cc '*) suffix=c ;;
                '// c++ '*) suffix=cpp ;;
                *) n=$((n + 1)); continue ;;
            esac
            [ -f "$work/src/block$((n + 1))" ] || { echo "block $n has no output after it"; exit 1; }
            mv "$work/src/block$n" "$work/src/example$n.$suffix"
            mv "$work/src/block$((n + 1))" "$work/src/example$n.expected"
            if ! "$runner" "$prefix" "$work/run$n" "$work/src/example$n.$suffix" >"$work/run$n.log" 2>&1; then
                echo "the example in block $n of $(basename "$page") fails:"; cat "$work/run$n.log"; exit 1
            fi
            built=$((built + 1)) n=$((n + 2))
        done
        [ "$built" -gt 0 ] || { echo "no example program in $page"; exit 1; }
        echo "$built examples of $(basename "$page") print what the page says"
        ;;
    installed)
        mandir=$1 page=$2
        shift 2
        want=$mandir/man3/$page.3.gz
        [ -f "$want" ] || { echo "$want is not installed"; exit 1; }
        title=$(zcat "$want" | sed -nE 's/^\.TH ([^ ]+) ([^ ]+) .*/\1(\2)/p')
        failed=0
        found=$(man -M "$mandir" -w 3 "$page" 2>&1 || true)
        [ "$found" = "$want" ] || { echo "man -w 3 $page: $found, not $want"; failed=1; }
        for name in "$@"; do
            found=$(man -M "$mandir" -w "$name" 2>&1 || true)
            [ "$found" = "$want" ] || { echo "man -w $name: $found, not $want"; failed=1; continue; }
            head=$(render -M "$mandir" "$name" | head -n 1 || true)
            [[ $head == "$title"* ]] || { echo "man $name shows: $head"; failed=1; }
        done
        [ $failed -eq 0 ] && echo "man -w finds $want for $# names"
        exit $failed
        ;;
    *) echo "man_pages.sh: unknown step $action" >&2; exit 2 ;;
esac
