# Every example of README.md, built and run against an installed tree: the
# native build installed into a temporary prefix, and the Python package's
# wheel (from stage 45, or built here) in a virtual environment.
set -euo pipefail
. scripts/lib.sh
need_packages python3-venv python3-build python3-setuptools python3-wheel python3-pybind11 pybind11-dev \
    python3-dev help2man make
work=build/readme

# The runner refuses a block with no marker or an unknown one.
for fixture in tests/readme/unmarked.md tests/readme/unknown.md; do
    if scripts/readme-examples --list --readme "$fixture" >"$work.fixture.log" 2>&1; then
        echo "scripts/readme-examples accepted $fixture:"; cat "$work.fixture.log"; exit 1
    fi
done

cmake --preset ci-native >/dev/null
cmake --build --preset ci-native -j "$ZORVANE_JOBS" >/dev/null
rm -rf "$work"
mkdir -p "$work"
cmake --install build/native --prefix "$PWD/$work/prefix" >"$work/install.log"

wheel=$(find build/python/dist -name 'zorvane-*.whl' 2>/dev/null | head -n 1 || true)
if [ -z "$wheel" ]; then
    /usr/bin/python3 -m build --no-isolation --wheel --outdir "$work/dist" python >"$work/wheel.log" 2>&1 \
        || { tail -n 40 "$work/wheel.log"; exit 1; }
    wheel=$(find "$work/dist" -name 'zorvane-*.whl' | head -n 1)
fi
/usr/bin/python3 -m venv --system-site-packages "$work/venv"
"$work/venv/bin/pip" install --no-index --no-deps --quiet "$wheel"

scripts/readme-examples --python "$work/venv/bin/python" "$work/prefix"
