# Sourced by the reproducibility tests (tests/release, tests/package): two
# builds of the committed HEAD of SOURCE_DIR by one script, in two clones
# whose paths differ in length, at another moment, in another time zone and
# under another umask, none of which may reach the bytes.
#
#     source two_builds.sh SOURCE_DIR
#     two_builds scripts/release.sh   # then compare $first/... with $second/...
#     fault "what differs"            # counted in $faults
#
# $work (the two clones) is removed on exit.
source_dir=$(cd "$1" && pwd)
commit=$(git -C "$source_dir" rev-parse HEAD)
echo "testing commit $commit of $source_dir"
if [ -n "$(git -C "$source_dir" status --porcelain --untracked-files=no)" ]; then
    echo "note: $source_dir has uncommitted changes; only the commit is tested"
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
first=$work/a
second=$work/a-second-clone-in-a-directory/whose-path-is-much-longer
faults=0
fault() { echo "FAULT: $*"; faults=$((faults + 1)); }

build_in() {  # build_in DIR SCRIPT: clone HEAD into DIR and run SCRIPT there
    local log
    log=$(basename "$2" .sh).log
    mkdir -p "$1"
    git -C "$1" init -q
    git -C "$1" fetch -q "$source_dir" HEAD
    git -C "$1" checkout -q --detach FETCH_HEAD
    (cd "$1" && unset SOURCE_DATE_EPOCH && "$2" > "$log" 2>&1) || {
        cat "$1/$log"
        fault "$2 failed in $1"
        exit 1
    }
    tail -n 2 "$1/$log"
}

two_builds() {  # two_builds SCRIPT
    build_in "$first" "$1"
    sleep 2
    (umask 077 && TZ=Pacific/Kiritimati build_in "$second" "$1")
}
