#!/usr/bin/env bash
# No routine of the reference library (tests only) may be linked into a
# shipped library: every function that libzorvane_reference.a defines must be
# absent from the full symbol table of each shipped library.
# usage: check_no_reference.sh NM REFERENCE_ARCHIVE SHIPPED_LIBRARY...
set -euo pipefail
nm_tool=$1 reference=$2
shift 2
reference_functions=$("$nm_tool" --defined-only "$reference" | awk '$2 == "T" {print $3}' | LC_ALL=C sort -u)
[ -n "$reference_functions" ] || { echo "no functions found in $reference" >&2; exit 1; }
status=0
for library in "$@"; do
    shipped=$("$nm_tool" --defined-only "$library" 2>/dev/null | awk '{print $3}' | LC_ALL=C sort -u)
    found=$(LC_ALL=C comm -12 <(printf '%s\n' "$reference_functions") <(printf '%s\n' "$shipped"))
    if [ -n "$found" ]; then
        echo "$library holds reference routines:" >&2
        printf '%s\n' "$found" | c++filt >&2
        status=1
    fi
done
[ $status -eq 0 ] && echo "$(printf '%s\n' "$reference_functions" | wc -l) reference functions, none shipped in: $*"
exit $status
