# Sourced by the scripts: what each of them needs, a message that stops it
# and the release build of glyphfall.
# shellcheck shell=bash

# fail MESSAGE...: says MESSAGE, prefixed with the script's name, and stops
# the script with status 1.
fail() {
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# build_release FOLDER [ARGUMENT...]: configures the release build in FOLDER
# with cmake's ARGUMENTs after the preset's settings, and builds it with
# every processor, quietly. Stops the script when either fails, with the
# tools' own output.
build_release() {
    local folder=$1 log
    shift
    log=$(mktemp)
    if ! cmake --preset release -B "$folder" "$@" >"$log" 2>&1 ||
        ! cmake --build "$folder" --parallel "$(nproc)" >>"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        fail "the release build in $folder fails"
    fi
    rm -f "$log"
}
