#!/usr/bin/env bash
# Makes the release for Windows users: dist/serio8-<version>-win32.zip with the
# 32-bit programs (preset windows-x86, built afresh), the read-me for Windows
# (docs/README-windows.txt), serio8's licence (LICENSE, as a .txt file that
# Windows opens), the licence notices of the runtime libraries linked into the
# programs and of the libraries compiled into serio8ctl, and SHA256SUMS; and
# dist/<zip>.sha256 beside it.
# The same commit gives the same zip, byte for byte: its time is the commit's
# (or SOURCE_DATE_EPOCH when set).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh release

build=build/release-win32
rm -rf "$build"
mkdir -p "$build"
cmake --preset windows-x86 -B "$build" > "$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }

# The build's version, compiler and programs: serio8, and the others that
# cmake/release.cmake lists once they exist.
names=()
paths=()
libraries=()
while read -r kind name path; do
    case $kind in
        version) version=$name ;;
        compiler) compiler=$name ;;
        program) names+=("$name"); paths+=("$path") ;;
        library) libraries+=("$name=$path") ;;
    esac
done < "$build/release.txt"
cmake --build "$build" --target "${names[@]}"

commit=$(git rev-parse HEAD)
if [ -n "$(git status --porcelain --untracked-files=no)" ]; then
    echo "warning: uncommitted changes; the zip holds them but says commit $commit"
fi
stamp=${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct HEAD)}

# The licence notices come from the Debian packages that own the libraries the
# compiler links in statically (libgcc and libstdc++ share GCC's notice); the
# GCC Runtime Library Exception in GCC's notice adds to GPL version 3, so that
# goes in as well.
package_notice() {  # package_notice FILE: the copyright file of the package that owns it
    local package
    package=$(dpkg -S "$(readlink -f "$1")" | cut -d: -f1)
    [ -f "/usr/share/doc/$package/copyright" ] || { echo "no notice for $1" >&2; return 1; }
    echo "/usr/share/doc/$package/copyright"
}
notice() {  # notice LIBRARY: the notice of the package that owns the compiler's LIBRARY
    package_notice "$("$compiler" -print-file-name="$1")"
}
gcc_notice=$(notice libstdc++.a)
mingw_notice=$(notice libmingwex.a)
entries=()
for i in "${!names[@]}"; do
    entries+=("${names[$i]}.exe=${paths[$i]}")
done
# libwinpthread, linked in with the POSIX thread model, is mingw-w64's too:
# its notice covers it.
entries+=(
    "README.txt=docs/README-windows.txt"
    "LICENSE.txt=LICENSE"
    "licenses/gcc-runtime-libraries.txt=$gcc_notice"
    "licenses/mingw-w64-runtime.txt=$mingw_notice"
    "licenses/GPL-3.txt=/usr/share/common-licenses/GPL-3"
)
for library in ${libraries[@]+"${libraries[@]}"}; do
    name=${library%%=*}
    file=${library#*=}
    case $file in
        */LICENSE) entries+=("licenses/$name.txt=$file") ;;
        *) entries+=("licenses/$name.txt=$(package_notice "$file")") ;;
    esac
done

mkdir -p dist
zip=serio8-$version-win32.zip
rm -f "dist/$zip" "dist/$zip.sha256"
python3 scripts/release_zip.py "dist/$zip.part" "$stamp" --set "VERSION=$version" --set "COMMIT=$commit" "${entries[@]}"
mv "dist/$zip.part" "dist/$zip"
(cd dist && sha256sum "$zip" > "$zip.sha256")
echo "dist/$zip: $(stat -c %s "dist/$zip") bytes, commit $commit"
cat "dist/$zip.sha256"
