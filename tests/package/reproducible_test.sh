#!/usr/bin/env bash
# Makes the Debian packages (serio8ctl, libcomport1 and libcomport-dev for
# amd64, arm64 and armhf, python3-comport for all) twice from the committed
# HEAD of SOURCE_DIR and compares them; then checks what each holds and what
# it depends on, the library's symbols file against dpkg-gensymbols, runs
# lintian on each, and runs the amd64 packages' programs as installed
# (their files unpacked into one directory, through installed_check.sh).
#
#     reproducible_test.sh SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/../two_builds.sh" "$1"
two_builds scripts/package.sh

# What each package must hold, by architecture: its machine, and the
# multiarch directory of its library.
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]="AArch64" [armhf]="ARM")
declare -A triplet=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
version=$(sed -n 's/^project(serio8 VERSION \([0-9.]*\).*/\1/p' "$first/CMakeLists.txt")

# check_deb NAME ARCH: the package dist/NAME_VERSION_ARCH.deb is the same
# in both builds and matches its .sha256, is lintian-clean (no error, no
# warning), names the commit in its changelog, and is unpacked into
# $work/unpacked-ARCH (the arch-independent one into $2's). Prints its
# listing in $listing.
check_deb() {
    local name=$1 arch=$2 deb code said
    deb=dist/${name}_${version}_$arch.deb
    listing=""
    [ -f "$first/$deb" ] || { fault "no $deb in $first"; return 1; }
    cmp "$first/$deb" "$second/$deb" || fault "$deb differs between the two builds"
    echo "$deb: $(stat -c %s "$first/$deb") bytes, sha256 $(sha256sum < "$first/$deb" | cut -d' ' -f1)"
    (cd "$first/dist" && sha256sum --quiet -c "$(basename "$deb").sha256") || fault "$deb.sha256 does not match"
    [ "$(dpkg-deb -f "$first/$deb" Package)" = "$name" ] || fault "$deb: Package is not $name"
    [ "$(dpkg-deb -f "$first/$deb" Architecture)" = "$arch" ] || fault "$deb: Architecture is not $arch"
    listing=$(dpkg-deb -c "$first/$deb" | awk '{ line = $1 " " $6; if ($7 != "") line = line " " $7 " " $8; print line }')
    for entry in "-rw-r--r-- ./usr/share/doc/$name/copyright" "-rw-r--r-- ./usr/share/doc/$name/changelog.gz"; do
        grep -qxF -- "$entry" <<< "$listing" || fault "$deb lacks $entry"
    done
    dpkg-deb --fsys-tarfile "$first/$deb" | tar -xO "./usr/share/doc/$name/changelog.gz" | zcat | grep -q "$commit" ||
        fault "$deb: the changelog does not name $commit"
    code=0
    said=$(lintian --fail-on error,warning "$first/$deb" 2>&1) || code=$?
    echo "lintian $deb:"
    grep -v "running with root privileges" <<< "$said" | sed 's/^/  /' || true
    [ "$code" -eq 0 ] || fault "lintian finds errors or warnings in $deb (exit $code)"
    dpkg-deb -x "$first/$deb" "$work/unpacked-${3:-$arch}"
}
has() {  # has NAME ENTRY...: each entry is in the listing of NAME's package
    local name=$1 entry
    shift
    for entry in "$@"; do grep -qxF -- "$entry" <<< "$listing" || fault "$name lacks $entry"; done
}
depends() {  # depends DEB: its Depends field
    dpkg-deb -f "$first/dist/$1" Depends
}

for arch in amd64 arm64 armhf; do
    lib=./usr/lib/${triplet[$arch]}
    unpacked=$work/unpacked-$arch

    check_deb libcomport1 "$arch" && has libcomport1 "-rw-r--r-- $lib/libcomport.so.1.0.0" \
        "lrwxrwxrwx $lib/libcomport.so.1 -> libcomport.so.1.0.0"
    grep -q "^-.* ./usr/\(include\|bin\)/\|libcomport\.so ->" <<< "$listing" &&
        fault "libcomport1 holds more than the library: $listing"
    deb=libcomport1_${version}_$arch.deb
    [ "$(dpkg-deb -f "$first/dist/$deb" Multi-Arch)" = same ] || fault "$deb: not Multi-Arch: same"
    # Its shlibs and symbols files, as dpkg-gensymbols would list the
    # library's interface.
    control=$work/control-$arch
    dpkg-deb -e "$first/dist/$deb" "$control"
    grep -qx "libcomport 1 libcomport1 (>= $version)" "$control/shlibs" || fault "$deb: shlibs is not the soname's"
    mkdir -p "$work/gensymbols-$arch/debian"
    printf 'Source: serio8\n\nPackage: libcomport1\nArchitecture: any\n' > "$work/gensymbols-$arch/debian/control"
    # (The library named: dpkg-gensymbols looks for libraries only in the
    # machine's own multiarch directory.)
    (cd "$work/gensymbols-$arch" && dpkg-gensymbols -plibcomport1 -a"$arch" -P"$unpacked" -v"$version" -O -q \
        -e"$unpacked/usr/lib/${triplet[$arch]}/libcomport.so.1.0.0") > "$work/gensymbols-$arch/expected" || true
    if ! grep -q '^ Com' "$work/gensymbols-$arch/expected"; then
        fault "dpkg-gensymbols finds no symbol in libcomport1 for $arch"
    elif ! diff <(grep '^ ' "$work/gensymbols-$arch/expected") <(grep '^ ' "$control/symbols"); then
        fault "$deb: its symbols file lists other symbols than dpkg-gensymbols finds"
    fi
    for file in "usr/lib/${triplet[$arch]}/libcomport.so.1.0.0"; do
        readelf -h "$unpacked/$file" | grep -q "Machine: *${machine[$arch]}$" || fault "$deb: $file is not for $arch"
    done
    readelf -d "$unpacked/usr/lib/${triplet[$arch]}/libcomport.so.1.0.0" | grep -q 'SONAME.*\[libcomport\.so\.1\]' ||
        fault "$deb: the library's soname is not libcomport.so.1"

    check_deb libcomport-dev "$arch" && has libcomport-dev "-rw-r--r-- ./usr/include/comport.h" \
        "lrwxrwxrwx $lib/libcomport.so -> libcomport.so.1" "-rw-r--r-- $lib/pkgconfig/comport.pc" \
        "-rw-r--r-- ./usr/share/doc/libcomport-dev/README.md"
    [ "$(depends "libcomport-dev_${version}_$arch.deb")" = "libcomport1 (= $version)" ] ||
        fault "libcomport-dev_${version}_$arch.deb does not depend on libcomport1 (= $version) alone"
    grep -qx "libdir=\${prefix}/lib/${triplet[$arch]}" "$unpacked/usr/lib/${triplet[$arch]}/pkgconfig/comport.pc" ||
        fault "comport.pc for $arch does not name the library's directory"

    check_deb serio8ctl "$arch" && has serio8ctl "-rwxr-xr-x ./usr/bin/serio8ctl" \
        "-rw-r--r-- ./usr/share/man/man1/serio8ctl.1.gz"
    for doc in serio8ctl.md panel.md panel.png linux.md ports.md mqtt.md; do
        has serio8ctl "-rw-r--r-- ./usr/share/doc/serio8ctl/$doc"
    done
    # The C library and libmosquitto (--mqtt), nothing else: the C++ runtime
    # is linked in.
    [[ "$(depends "serio8ctl_${version}_$arch.deb")" =~ ^libc6\ \(\>=\ [0-9.]+\),\ libmosquitto1\ \(\>=\ [0-9.]+\)$ ]] ||
        fault "serio8ctl_${version}_$arch.deb should depend on the C library and libmosquitto1 alone: $(depends "serio8ctl_${version}_$arch.deb")"
    readelf -h "$unpacked/usr/bin/serio8ctl" | grep -q "Machine: *${machine[$arch]}$" ||
        fault "serio8ctl_${version}_$arch.deb: usr/bin/serio8ctl is not for $arch"
    # Every document of the package that the manual page (the usage text)
    # names is in the package.
    named=$(zcat "$unpacked/usr/share/man/man1/serio8ctl.1.gz" | grep -o '/usr/share/doc/[^ ;,)\\]*' |
        sed 's/[.:]$//' | sort -u) || true
    [ -n "$named" ] || fault "serio8ctl's manual page for $arch names no installed document"
    for doc in $named; do has serio8ctl "-rw-r--r-- .$doc"; done
done

# The module, for every architecture, unpacked beside amd64's.
check_deb python3-comport all amd64 && has python3-comport "-rw-r--r-- ./usr/lib/python3/dist-packages/comport.py"
[[ "$(depends "python3-comport_${version}_all.deb")" == *"libcomport1 (>= $version)"* ]] ||
    fault "python3-comport does not depend on libcomport1"
[ "$(ls "$first"/dist/*.deb | wc -l)" -eq 10 ] || fault "dist/ holds other packages than the ten: $(ls "$first/dist")"

# The amd64 packages' programs where they would be installed.
if [ -d "$work/unpacked-amd64" ]; then
    "$here/installed_check.sh" "$work/unpacked-amd64" || fault "the unpacked amd64 packages fail installed_check.sh"
fi

[ "$faults" -eq 0 ] && echo "reproducible: commit $commit, the packages for amd64, arm64, armhf and all identical"
exit $((faults > 0))
