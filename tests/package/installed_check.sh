#!/usr/bin/env bash
# Checks the package as installed: serio8ctl --version names this source's
# version, and its self-test against the virtual board (on pseudo-terminals,
# preloaded) finds a sound loopback board all right and an input stuck at 0
# as that one fault (tests/wine/ctl_test.py's group "short"); the Python
# module loads the installed libcomport.so.1 and calls it; the manual page
# is there.
#
#     tests/package/installed_check.sh [ROOT]
#
# ROOT is where the package's files are: / (the default) after
# `dpkg -i dist/serio8_<version>_amd64.deb`, or a directory the package was
# unpacked into (dpkg-deb -x), whose library and module are then used in
# place of any the system has. The virtual board is $SERIO8_VBOARD_LIB, else
# build/native's, built first (preset native, target vboard) if missing.
# Exit code 0 when all holds.
set -euo pipefail
root=$(cd "${1:-/}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
version=$(sed -n 's/^project(serio8 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
program=$root/usr/bin/serio8ctl
[ -x "$program" ] || { echo "installed_check: no program at $program" >&2; exit 1; }

vboard=${SERIO8_VBOARD_LIB:-$source_dir/build/native/tools/vboard/libvboard.so}
if [ ! -f "$vboard" ]; then
    echo "installed_check: building the virtual board ($vboard)"
    (cd "$source_dir" && { [ -f build/native/CMakeCache.txt ] || cmake --preset native > /dev/null; } &&
        cmake --build build/native --target vboard > /dev/null)
fi

faults=0
fault() { echo "FAULT: $*"; faults=$((faults + 1)); }

echo "installed_check: $program, version $version expected"
python3 -B "$source_dir/tests/wine/ctl_test.py" --native "$program" "$vboard" "$version" short ||
    fault "serio8ctl as installed"

# The module and the library as installed: from ROOT alone when it is not /.
library_dir=$(dirname "$(find "$root/usr/lib" -name libcomport.so.1 | head -n 1)")
if ! PYTHONPATH=$root/usr/lib/python3/dist-packages LD_LIBRARY_PATH=$library_dir python3 -B -c '
import comport, os, sys
library = comport.load()
handle = library.ComOpen(b"/nonexistent-serio8-port:9600,n,8,1", comport.HandshakeNone, 0, 0)
with open("/proc/self/maps") as maps:
    loaded = sorted({line.split()[-1] for line in maps if "libcomport.so" in line})
print("the module %s, the library %s: ComOpen of a missing port gives %d" % (comport.__file__, loaded, handle))
wanted = sys.argv[1]
sys.exit(0 if handle == 0 and comport.__file__.startswith(wanted) and loaded and
         all(os.path.realpath(path).startswith(wanted) for path in loaded) else 1)' "${root%/}/"; then
    fault "the Python module with the installed library"
fi
[ -s "$root/usr/share/man/man1/serio8ctl.1.gz" ] || fault "no manual page serio8ctl(1)"

[ "$faults" -eq 0 ] && echo "installed_check: all well"
exit $((faults > 0))
