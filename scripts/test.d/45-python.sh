# The Python package, as its users get it: a wheel built offline with
# Debian's build tools, installed into a fresh virtual environment (which
# sees Debian's python3-cryptography, the tests' oracle) and tested there;
# and `pip install ./python` into another one.
set -euo pipefail
. scripts/lib.sh
need_packages python3-dev python3-venv python3-pip python3-build python3-setuptools python3-wheel \
    python3-pybind11 pybind11-dev python3-cryptography
python=/usr/bin/python3  # Debian's, whatever else is on PATH
work=build/python
rm -rf "$work" python/build python/zorvane.egg-info
mkdir -p "$work"
export CMAKE_BUILD_PARALLEL_LEVEL ZORVANE_WERROR=ON
CMAKE_BUILD_PARALLEL_LEVEL=$ZORVANE_JOBS

echo "--- python3 -m build --no-isolation --wheel"
if ! "$python" -m build --no-isolation --wheel --outdir "$work/dist" python >"$work/wheel.log" 2>&1; then
    tail -n 40 "$work/wheel.log"
    exit 1
fi
wheel=$(echo "$work"/dist/zorvane-*.whl)
echo "$wheel"
"$python" -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --no-deps --quiet "$wheel"
installed=$("$work/venv/bin/python" -c 'import zorvane; print(zorvane.__file__)')
case $installed in
    "$PWD/$work/venv/"*) ;;
    *) echo "the tests would import zorvane from $installed, not from the wheel"; exit 1 ;;
esac
cli=build/native/cli/zorvane  # to compare python -m zorvane with; built by 10-native.sh
(cd tests/python && PYTHONDONTWRITEBYTECODE=1 ZORVANE_CLI=$([ -x "../../$cli" ] && echo "$PWD/../../$cli") \
    "../../$work/venv/bin/python" -m unittest -v test_binding)

echo "--- pip install --no-build-isolation ./python"
"$python" -m venv --system-site-packages "$work/venv-pip"
rm -rf python/build python/zorvane.egg-info
"$work/venv-pip/bin/pip" install --no-index --no-build-isolation ./python >"$work/pip.log" 2>&1 \
    || { tail -n 40 "$work/pip.log"; exit 1; }
tail -n 1 "$work/pip.log"
[ "$(cd /tmp && "$OLDPWD/$work/venv-pip/bin/python" -m zorvane md5 abc)" = 900150983cd24fb0d6963f7d28e17f72 ] \
    || { echo "python -m zorvane from pip install gives a wrong digest"; exit 1; }
echo "pip-installed package works"
