#!/usr/bin/env bash
# libzorvane-java as users get it. Each step is a CTest test:
#   package.sh make BUILD CPACK DEBS   cpack -G DEB of the component java into DEBS
#   package.sh install DEBS            dpkg -i (as root, or with sudo), then its files
#   package.sh use JAVA EXAMPLES WORK  the page's example on the JVM's default paths
#   package.sh purge                   dpkg -P; nothing may be left
# Every dpkg run holds /tmp/zorvane-packages.lock, as the other package tests' do.
set -euo pipefail
package=libzorvane-java
jar=/usr/share/java/zorvane.jar
library=/usr/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)/jni/libzorvane_jni.so
root=()
[ "$(id -u)" -eq 0 ] || root=(sudo)
dpkg_locked() { "${root[@]}" flock /tmp/zorvane-packages.lock dpkg "$@"; }

action=$1
shift
case $action in
    make)
        build=$1 cpack=$2 debs=$3
        rm -rf "$debs"
        (cd "$build" && "$cpack" -G DEB -D CPACK_COMPONENTS_ALL=java -D "CPACK_PACKAGE_DIRECTORY=$debs" \
            >"$debs.log" 2>&1) || { cat "$debs.log"; exit 1; }
        deb=$(echo "$debs"/${package}_*.deb)
        [ -f "$deb" ] || { echo "not made: $debs/${package}_*.deb"; ls "$debs"; exit 1; }
        echo "--- $(basename "$deb"): Depends: $(dpkg-deb -f "$deb" Depends)"
        dpkg-deb -c "$deb" | awk '{ print "    " $6 }' | grep -v '/$'
        ;;
    install)
        debs=$1
        dpkg_locked -P "$package" >/dev/null 2>&1 || true  # left over from an interrupted run
        dpkg_locked -i "$debs"/${package}_*.deb
        for file in "$jar" "$library" "/usr/share/doc/$package/copyright"; do
            [ -f "$file" ] || { echo "$file is not installed"; exit 1; }
        done
        if readelf -d "$library" | grep -E 'RPATH|RUNPATH'; then
            echo "$library carries a run path"; exit 1
        fi
        # Only the JNI entry points are exported.
        if nm -D --defined-only "$library" | awk '{ print $3 }' | grep -v -E '^(Java_org_zorvane_|JNI_OnLoad$)'; then
            echo "$library exports more than its JNI entry points"; exit 1
        fi
        echo "$package installed: $jar, $library"
        ;;
    use)
        java=$1 examples=$2 work=$3
        rm -rf "$work" && mkdir -p "$work"
        # no java.library.path: the JVM's default path has the library
        (cd "$work" && "$java" -cp "$jar" "$examples/Basics.java") >"$work/out"
        diff -u "$examples/Basics.expected" "$work/out"
        echo "Basics.java prints what examples/java/Basics.expected holds"
        ;;
    purge)
        dpkg_locked -P "$package"
        for file in "$jar" "$library" "/usr/share/doc/$package"; do
            [ ! -e "$file" ] || { echo "$file is left after the purge"; exit 1; }
        done
        echo "$package purged, nothing left"
        ;;
    *)
        echo "package.sh: no step $action"; exit 2
        ;;
esac
