#!/usr/bin/env bash
# Checks the packages as installed (serio8ctl, libcomport1, libcomport-dev,
# python3-comport): serio8ctl --version names this source's version, and
# its self-test against the virtual board (on pseudo-terminals, preloaded)
# finds a sound loopback board all right and an input stuck at 0 as that
# one fault (tests/wine/ctl_test.py's group "short"), and so does its
# self-test of the board it simulates itself; --mqtt keeps the contract of
# its topics on a broker; every document its
# usage text names is there; the manual page is there; a C program built
# with pkg-config's flags for comport links the installed libcomport.so.1
# and runs; the Python module loads the installed libcomport.so.1 and
# calls it, and installed (ROOT /) a virtual environment made with
# --system-site-packages imports it too.
#
#     tests/package/installed_check.sh [ROOT]
#
# ROOT is where the packages' files are: / (the default) after
# `apt-get install ./dist/*_amd64.deb ./dist/*_all.deb`, or a directory
# they were unpacked into (dpkg-deb -x), whose library and module are then
# used in place of any the system has. The virtual board is
# $SERIO8_VBOARD_LIB, else build/native's, built first (preset native,
# target vboard) if missing. Needs cc and pkg-config. Exit code 0 when all
# holds.
set -euo pipefail
root=$(cd "${1:-/}" && pwd)
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
# The tests' Python scripts find the tooling's package (tests/serio8tools) here.
export PYTHONPATH=$source_dir/tests
version=$(sed -n 's/^project(serio8 VERSION \([0-9.]*\).*/\1/p' "$source_dir/CMakeLists.txt")
program=$root/usr/bin/serio8ctl
[ -x "$program" ] || { echo "installed_check: no program at $program" >&2; exit 1; }

vboard=${SERIO8_VBOARD_LIB:-$source_dir/build/native/tests/vboard/libvboard.so}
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
# What a newcomer without a board tries first: the board simulated in the
# program itself, sound (all-right) and with a stuck output (bit-faults).
for sim in "sim:loopback 0 all-right" "sim:loopback,stuck0=04 3 bit-faults"; do
    set -- $sim
    out=$("$program" "$1" --self-test) && code=0 || code=$?
    if [ "$code" = "$2" ] && grep -q "^verdict: $3" <<<"$out"; then
        echo "installed_check: serio8ctl $1 --self-test: exit $code, $3"
    else
        fault "serio8ctl $1 --self-test: exit $code, $(grep '^verdict' <<<"$out"), expected exit $2 and $3"
    fi
done

# --mqtt works as installed, on Debian's libmosquitto1: the contract of
# topics against a broker the test starts (mosquitto, from scripts/deps.sh's
# test profile).
if command -v mosquitto > /dev/null; then
    if said=$(python3 -B "$source_dir/tests/posix/mqtt_test.py" "$program" "$version" contract 2>&1); then
        echo "installed_check: serio8ctl --mqtt as installed: the topics' contract holds"
    else
        echo "$said"
        fault "serio8ctl --mqtt as installed"
    fi
else
    fault "no mosquitto broker to check --mqtt with: scripts/deps.sh test installs it"
fi

# What the usage text (and so the manual page) sends the reader to.
named=$("$program" --help | grep -o '/usr/share/doc/[^ ;,)]*' | sed 's/[.:]$//' | sort -u)
[ -n "$named" ] || fault "serio8ctl --help names no installed document"
for doc in $named; do
    [ -f "$root$doc" ] && echo "installed_check: --help names $doc, which is there" ||
        fault "serio8ctl --help names $doc, which the package does not install"
done
[ -s "$root/usr/share/man/man1/serio8ctl.1.gz" ] || fault "no manual page serio8ctl(1)"

# The library for C: the header, the link and the flags of comport.pc
# (from ROOT's alone), and the program so built runs with the installed
# libcomport.so.1.
pc=$(find "$root/usr/lib" -path '*/pkgconfig/comport.pc' | head -n 1)
library_dir=$(dirname "$(find "$root/usr/lib" -name libcomport.so.1 | head -n 1)")
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
if [ -z "$pc" ]; then
    fault "no pkg-config file comport.pc"
elif ! flags=$(PKG_CONFIG_LIBDIR=$(dirname "$pc") PKG_CONFIG_SYSROOT_DIR=${root%/} pkg-config --cflags --libs comport); then
    fault "pkg-config cannot read $pc"
elif ! cc -std=c99 "$source_dir/tests/comport_c.c" $flags -o "$scratch/comport_c"; then
    fault "a C program does not build with comport.h and pkg-config's flags ($flags)"
elif ! readelf -d "$scratch/comport_c" | grep -q 'NEEDED.*\[libcomport\.so\.1\]'; then
    fault "a C program built with pkg-config's flags ($flags) does not link libcomport.so.1"
elif ! LD_LIBRARY_PATH=$library_dir "$scratch/comport_c"; then
    fault "a C program built with pkg-config's flags fails with the installed library"
else
    echo "installed_check: a C program built with $flags runs with $library_dir/libcomport.so.1"
fi

# The module and the library as installed: from ROOT alone when it is not /.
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
# Installed, the module is in Debian's python3's own directory, which a
# virtual environment sees with --system-site-packages (venv itself comes
# with Python; only pip in it needs python3-venv).
if [ "$root" = / ]; then
    if /usr/bin/python3 -m venv --without-pip --system-site-packages "$scratch/venv" &&
        "$scratch/venv/bin/python" -B -c 'import comport; comport.load(); print("installed_check: in a venv, " + comport.__file__)'; then
        :
    else
        fault "a virtual environment with --system-site-packages does not import comport"
    fi
fi

[ "$faults" -eq 0 ] && echo "installed_check: all well"
exit $((faults > 0))
