#!/usr/bin/env bash
# The files built for one instruction set (bitslice_sse2, bitslice_avx2,
# bitslice_avx512, key_schedule_avx2, key_schedule_avx512, few_avx512,
# few_avx2, MD5's lanes_sse2, lanes_avx2, lanes_avx512, and the hex code's
# hex_sse2, hex_avx2, hex_avx512) may define no code but their entry
# points: a weak or global copy of an inline function, built with those
# flags, could be the one the linker keeps for the rest of the library, which
# then runs instructions the CPU may lack. Data
# (the tables, the unwinder's personality reference) carries no instruction
# set and may be shared.
# usage: bitslice_symbols.sh NM OBJECT...
set -euo pipefail
nm_tool=$1
shift
status=0
checked=0
for object in "$@"; do
    case $object in *bitslice_sse2*.o | *bitslice_avx2*.o | *bitslice_avx512*.o | *key_schedule_avx2*.o | \
        *key_schedule_avx512*.o | *few_avx512*.o | *few_avx2*.o | *md5/lanes_sse2*.o | *md5/lanes_avx2*.o | \
        *md5/lanes_avx512*.o | *common/hex_sse2*.o | *common/hex_avx2*.o | *common/hex_avx512*.o) ;;
        *) continue ;;
    esac
    checked=$((checked + 1))
    # Defined symbols: text (T, W for weak code, i for indirect) and the rest.
    while read -r type name; do
        case $type in
            T) case $name in
                   zorvane::Des::bitslice::* | zorvane::Des::table_des::Build*ScheduleAvx2* | \
                   zorvane::Des::table_des::BuildTextScheduleAvx512* | \
                   zorvane::Des::table_des::BuildTextScheduleBitalg* | zorvane::Des::few::FewRounds* | \
                   zorvane::md5::lanes::DigestHexMany* | \
                   zorvane::common::hex::*Sse2\(* | zorvane::common::hex::*Avx2\(* | \
                   zorvane::common::hex::*Avx512\(*) continue ;;
               esac ;;
            V | u | D | R | B) continue ;;
        esac
        echo "$object defines $type $name" >&2
        status=1
    done < <("$nm_tool" -C --defined-only --extern-only "$object" | sed -E 's/^[0-9a-fA-F]* *//')
done
if [ "$checked" -ne 13 ]; then
    echo "expected the thirteen instruction-set objects among the arguments, found $checked" >&2
    exit 1
fi
[ "$status" -eq 0 ] && echo "$checked instruction-set objects define only their entry points"
exit $status
