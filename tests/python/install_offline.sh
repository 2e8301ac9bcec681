#!/usr/bin/env bash
# The README's offline install, from Debian's packages: a fresh virtual
# environment of Debian's /usr/bin/python3 that sees the system's packages,
# and pip with no package index and no build isolation. It installs a copy of
# python/ (ZORVANE_SOURCE_DIR names the repository), so that the build leaves
# nothing in the source tree.
# usage: install_offline.sh SOURCE_DIR WORK_DIR
set -euo pipefail
source=$1 work=$2
rm -rf "$work"
mkdir -p "$work"
cp -r "$source/python" "$work/package"
rm -rf "$work/package/build" "$work/package/zorvane.egg-info"
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
if ! ZORVANE_SOURCE_DIR=$source "$work/venv/bin/pip" install --no-index --no-build-isolation "$work/package" \
        >"$work/pip.log" 2>&1; then
    tail -n 60 "$work/pip.log"
    exit 1
fi
installed=$(cd "$work" && venv/bin/python -c 'import zorvane; print(zorvane.__file__)')
case $installed in
    "$work/venv/"*) echo "zorvane installed: $installed" ;;
    *) echo "the venv imports zorvane from $installed, not from its own site-packages"; exit 1 ;;
esac
