#!/usr/bin/env bash
# The package as its users get it: a wheel built offline with Debian's build
# tools (python3 -m build --no-isolation), installed into a fresh virtual
# environment that sees Debian's python3-cryptography, the tests' oracle.
# usage: install_wheel.sh PYTHON SOURCE_DIR WORK_DIR WERROR
set -euo pipefail
python=$1 source=$2 work=$3 werror=$4
rm -rf "$work/dist" "$work/venv" "$source/python/build" "$source/python/zorvane.egg-info"
mkdir -p "$work"
export ZORVANE_WERROR=$werror  # python/setup.py: compiler warnings are errors
if ! "$python" -m build --no-isolation --wheel --outdir "$work/dist" "$source/python" >"$work/wheel.log" 2>&1; then
    tail -n 40 "$work/wheel.log"
    exit 1
fi
wheel=$(echo "$work"/dist/zorvane-*.whl)
echo "$wheel"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --no-deps --quiet "$wheel"
installed=$(cd / && "$work/venv/bin/python" -c 'import zorvane; print(zorvane.__file__)')
case $installed in
    "$work/venv/"*) echo "zorvane imports from $installed" ;;
    *) echo "the tests would import zorvane from $installed, not from the wheel"; exit 1 ;;
esac
