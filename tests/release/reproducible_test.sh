#!/usr/bin/env bash
# Makes the release twice from the committed HEAD of SOURCE_DIR and compares.
#
#     reproducible_test.sh SOURCE_DIR
set -euo pipefail
source "$(dirname "$0")/../two_builds.sh" "$1"
two_builds scripts/release.sh

exe=build/release-win32/app/serio8.exe
cmp "$first/$exe" "$second/$exe" || fault "serio8.exe differs between the two builds"
zips=("$first"/dist/serio8-*-win32.zip)
[ ${#zips[@]} -eq 1 ] && [ -f "${zips[0]}" ] || { fault "no single zip in $first/dist"; exit 1; }
zip=dist/$(basename "${zips[0]}")
cmp "$first/$zip" "$second/$zip" || fault "$zip differs between the two runs"
echo "serio8.exe: $(stat -c %s "$first/$exe") bytes, sha256 $(sha256sum < "$first/$exe" | cut -d' ' -f1)"
echo "$zip: $(stat -c %s "$first/$zip") bytes, sha256 $(sha256sum < "$first/$zip" | cut -d' ' -f1)"

# What a user finds in it: the built program, a read-me for Windows naming the
# commit, serio8's licence and the runtime's notices, and checksums that hold.
unpacked=$work/unpacked
python3 -m zipfile -e "$first/$zip" "$unpacked"
(cd "$unpacked" && sha256sum --quiet -c SHA256SUMS) || fault "SHA256SUMS does not match the files"
listed=$(cut -d' ' -f3- "$unpacked/SHA256SUMS" | sort)
present=$(cd "$unpacked" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)
[ "$listed" = "$present" ] || fault "SHA256SUMS lists [$listed], the zip holds [$present]"
for name in serio8.exe serio8ctl.exe README.txt LICENSE.txt licenses/gcc-runtime-libraries.txt \
    licenses/mingw-w64-runtime.txt licenses/GPL-3.txt licenses/boost.txt licenses/nlohmann-json.txt; do
    [ -s "$unpacked/$name" ] || fault "$name missing or empty"
done
cmp "$first/$exe" "$unpacked/serio8.exe" || fault "the zip's serio8.exe is not the one built"
grep -q "winpthreads" "$unpacked/licenses/mingw-w64-runtime.txt" ||
    fault "mingw-w64's notice does not cover winpthreads, which the programs link in"
grep -q "Boost Software License" "$unpacked/licenses/boost.txt" || fault "Boost's notice is not its own"
grep -q "Niels Lohmann" "$unpacked/licenses/nlohmann-json.txt" || fault "nlohmann/json's notice is not its own"
grep -q "Runtime Library Exception" "$unpacked/licenses/gcc-runtime-libraries.txt" ||
    fault "GCC's notice lacks the GCC Runtime Library Exception"
if [ -f "$unpacked/LICENSE.txt" ]; then
    tr -d '\r' < "$unpacked/LICENSE.txt" | cmp -s - "$first/LICENSE" || fault "LICENSE.txt is not the source's LICENSE"
fi
grep -q "$commit" "$unpacked/README.txt" || fault "README.txt does not name commit $commit"
if grep -q '@[A-Z]*@' "$unpacked/README.txt"; then fault "README.txt keeps a placeholder"; fi
# Notepad before 2018 shows a file with bare LF lines as one long line.
for name in README.txt LICENSE.txt; do
    [ -f "$unpacked/$name" ] || continue
    lines=$(wc -l < "$unpacked/$name")
    crlf=$(grep -c $'\r$' "$unpacked/$name" || true)
    [ "$lines" -gt 0 ] && [ "$crlf" -eq "$lines" ] || fault "$name: $crlf of $lines lines end in CR LF"
done
# What serio8ctl prints sends its user to sections of README.txt, the one
# read-me the zip has: each must be there, as a heading. The references are
# taken from serio8ctl's sources, their string literals joined.
sections=$(cat "$first"/ctl/*.cpp | tr '\n' ' ' | sed -E 's/([^\\])"[[:space:]]*"/\1/g' |
           grep -o 'README\.txt, \\"[^\\]*\\"' | sed -E 's/.*\\"(.*)\\"/\1/' | sort -u || true)
[ -n "$sections" ] || fault "no reference to a section of README.txt found in serio8ctl's sources"
headings=$(tr -d '\r' < "$unpacked/README.txt" | grep -B1 -E '^-{3,}$' | grep -v -E '^(-{3,}|--)$' || true)
while IFS= read -r section; do
    [ -z "$section" ] || grep -qxF "$section" <<< "$headings" ||
        fault "serio8ctl refers to the section \"$section\" of README.txt, which has none such"
done <<< "$sections"

[ "$faults" -eq 0 ] && echo "reproducible: commit $commit, serio8.exe and $zip identical"
exit $((faults > 0))
