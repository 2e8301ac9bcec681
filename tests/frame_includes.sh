#!/bin/sh
# The frames sit on the public headers alone: no file of a frame includes a
# header of the core's implementation or of a module. The DLL's error objects
# take the message texts of common/messages.hpp, which they lay out in their
# own constant storage, and nothing else of common/.
#   frame_includes.sh SOURCE_DIR
set -u
root=$1
cd "$root" || exit 2
bad=$(grep -rnE '#[[:space:]]*include[[:space:]]*"(core|common|Des|md5)/' \
        src/cpp src/frame src/c src/Zorvane cli python/src sql java/jni wasm/glue 2>/dev/null |
      grep -v '^src/Zorvane/windows_error\.cpp:[0-9]*:#include "common/messages\.hpp"$')
if [ -n "$bad" ]; then
    echo "a frame includes the library's own headers:"
    echo "$bad"
    exit 1
fi
# The check sees the files it is meant to see.
for f in src/cpp/api.cpp src/frame/frame.cpp src/c/frame_c.cpp src/Zorvane/windows_exports.cpp; do
    [ -f "$f" ] || { echo "missing $f"; exit 1; }
done
echo "frames include only the public headers"
