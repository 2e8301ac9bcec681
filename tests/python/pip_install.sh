#!/usr/bin/env bash
# `pip install --no-build-isolation ./python` from a clone, as the README says,
# into a fresh virtual environment; the installed package must work.
# usage: pip_install.sh PYTHON SOURCE_DIR WORK_DIR
set -euo pipefail
python=$1 source=$2 work=$3
rm -rf "$work/venv-pip" "$source/python/build" "$source/python/zorvane.egg-info"
mkdir -p "$work"
"$python" -m venv --system-site-packages "$work/venv-pip"
(cd "$source" && "$work/venv-pip/bin/pip" install --no-index --no-build-isolation ./python) >"$work/pip.log" 2>&1 \
    || { tail -n 40 "$work/pip.log"; exit 1; }
tail -n 1 "$work/pip.log"
digest=$(cd / && "$work/venv-pip/bin/python" -m zorvane md5 abc)
[ "$digest" = 900150983cd24fb0d6963f7d28e17f72 ] || { echo "python -m zorvane from pip install gives $digest"; exit 1; }
echo "pip-installed package works"
