# Sourced by the scripts: what each of them needs, a message that stops it,
# how many jobs the builds and the tests run at once, glyphfall's version
# and its release build.
# shellcheck shell=bash

# fail MESSAGE...: says MESSAGE, prefixed with the script's name, and stops
# the script with status 1.
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# How many jobs the builds and the tests run at once: CMake's own
# CMAKE_BUILD_PARALLEL_LEVEL, which cmake --build reads, and
# CTEST_PARALLEL_LEVEL, which ctest reads, each the number of processors
# this process may run on (nproc, which honours taskset) when unset or
# empty. Exported for the cmake and ctest the scripts run; other work that
# fans out by processor (clang-tidy, say) takes the build's number too.
# Stops the script when either is set to anything but a positive number.
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
for level in CMAKE_BUILD_PARALLEL_LEVEL CTEST_PARALLEL_LEVEL; do
    [[ ${!level} =~ ^[1-9][0-9]*$ ]] || fail "$level is ${!level}, not a number of jobs (1 or more)"
done
unset level

# build_release FOLDER [ARGUMENT...]: configures the release build in FOLDER
# with cmake's ARGUMENTs after the preset's settings, and builds it with
# $CMAKE_BUILD_PARALLEL_LEVEL jobs, quietly. Stops the script when either fails, with the
# tools' own output.
build_release() {
    local folder=$1 log
    shift
    log=$(mktemp)
    if ! cmake --preset release -B "$folder" "$@" >"$log" 2>&1 ||
        ! cmake --build "$folder" >>"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        fail "the release build in $folder fails"
    fi
    rm -f "$log"
}

# glyphfall_version: the version that the CMakeLists.txt on standard input
# gives, or nothing when it gives none.
glyphfall_version() {
    sed -n 's/^project(glyphfall VERSION \([0-9.]*\) .*/\1/p'
}

# call_fails COMMAND...: runs COMMAND, which tries what a check needs of this
# machine. When it fails, prints the call and what it said, with the mode of
# / when others cannot enter it, and returns 0; returns 1 when it succeeds.
call_fails() {
    local said
    said=$("$@" 2>&1 >/dev/null) && return 1
    echo -n "\`$*\` fails: ${said:-with no message}"
    [[ $(stat -c %A /) == *x ]] || echo -n " (/ is mode $(stat -c %a /): others cannot enter it)"
    echo
}
