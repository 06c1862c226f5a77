#!/usr/bin/env bash
# Makes the Debian packages (amd64, arm64, armhf) twice from the committed
# HEAD of SOURCE_DIR and compares them; then checks what each holds, runs
# lintian on each, and runs the amd64 package's programs as installed (its
# files unpacked into a directory, through installed_check.sh).
#
#     reproducible_test.sh SOURCE_DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source "$(dirname "$0")/../two_builds.sh" "$1"
two_builds scripts/package.sh

# What each architecture's package must hold: its machine, and the
# multiarch directory of its library.
declare -A machine=([amd64]="Advanced Micro Devices X86-64" [arm64]="AArch64" [armhf]="ARM")
declare -A triplet=([amd64]=x86_64-linux-gnu [arm64]=aarch64-linux-gnu [armhf]=arm-linux-gnueabihf)
for arch in amd64 arm64 armhf; do
    debs=("$first"/dist/serio8_*_"$arch".deb)
    [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { fault "no single $arch package in $first/dist"; continue; }
    deb=dist/$(basename "${debs[0]}")
    cmp "$first/$deb" "$second/$deb" || fault "$deb differs between the two builds"
    echo "$deb: $(stat -c %s "$first/$deb") bytes, sha256 $(sha256sum < "$first/$deb" | cut -d' ' -f1)"
    (cd "$first/dist" && sha256sum --quiet -c "$(basename "$deb").sha256") || fault "$deb.sha256 does not match"

    # Its files, their kinds and modes.
    listing=$(dpkg-deb -c "$first/$deb" | awk '{ line = $1 " " $6; if ($7 != "") line = line " " $7 " " $8; print line }')
    lib=./usr/lib/${triplet[$arch]}
    for entry in "-rwxr-xr-x ./usr/bin/serio8ctl" "-rw-r--r-- $lib/libcomport.so.1.0.0" \
        "lrwxrwxrwx $lib/libcomport.so.1 -> libcomport.so.1.0.0" "lrwxrwxrwx $lib/libcomport.so -> libcomport.so.1" \
        "-rw-r--r-- ./usr/include/comport.h" "-rw-r--r-- ./usr/lib/python3/dist-packages/comport.py" \
        "-rw-r--r-- ./usr/share/man/man1/serio8ctl.1.gz" "-rw-r--r-- ./usr/share/doc/serio8/copyright" \
        "-rw-r--r-- ./usr/share/doc/serio8/changelog.gz" "-rw-r--r-- ./usr/share/doc/serio8/linux.md"; do
        grep -qxF -- "$entry" <<< "$listing" || fault "$deb lacks $entry"
    done
    [ "$(dpkg-deb -f "$first/$deb" Architecture)" = "$arch" ] || fault "$deb: Architecture is not $arch"
    unpacked=$work/unpacked-$arch
    dpkg-deb -x "$first/$deb" "$unpacked"
    for file in usr/bin/serio8ctl "usr/lib/${triplet[$arch]}/libcomport.so.1.0.0"; do
        readelf -h "$unpacked/$file" | grep -q "Machine: *${machine[$arch]}$" || fault "$deb: $file is not for $arch"
    done
    readelf -d "$unpacked/usr/lib/${triplet[$arch]}/libcomport.so.1.0.0" | grep -q 'SONAME.*\[libcomport\.so\.1\]' ||
        fault "$deb: the library's soname is not libcomport.so.1"
    zcat "$unpacked/usr/share/doc/serio8/changelog.gz" | grep -q "$commit" || fault "$deb: the changelog does not name $commit"

    code=0
    said=$(lintian --fail-on error "$first/$deb" 2>&1) || code=$?
    echo "lintian $deb:"
    grep -v "running with root privileges" <<< "$said" | sed 's/^/  /' || true
    [ "$code" -eq 0 ] || fault "lintian finds errors in $deb (exit $code)"
done

# The amd64 package's programs where they would be installed.
if [ -d "$work/unpacked-amd64" ]; then
    "$here/installed_check.sh" "$work/unpacked-amd64" || fault "the unpacked amd64 package fails installed_check.sh"
fi

[ "$faults" -eq 0 ] && echo "reproducible: commit $commit, the packages for amd64, arm64 and armhf identical"
exit $((faults > 0))
