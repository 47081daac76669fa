# Sourced by the scripts that show glyphfall in terminals on a virtual X
# display of their own: xvfb-run starts an Xvfb for the script, and the script
# ends that server and never any other, such as the X server of the desktop it
# was started from.
# shellcheck shell=bash

# The Debian packages for the display.
# shellcheck disable=SC2034 # used by the scripts that source this file
virtual_display_packages=(xvfb xauth)

# Whether this script is running on the display that rerun_on_virtual_display
# made for it: xvfb-run gives each display its own key file, which is named
# in GLYPHFALL_VIRTUAL_DISPLAY as well.
on_virtual_display() {
    [[ -n ${GLYPHFALL_VIRTUAL_DISPLAY:-} && $GLYPHFALL_VIRTUAL_DISPLAY == "${XAUTHORITY:-}" ]]
}

# rerun_on_virtual_display SCRIPT [ARGUMENT...]: runs SCRIPT again on a fresh
# virtual display that lasts as long as it runs, then exits with its status.
# xvfb-run tidies up only when it is not interrupted, so the display's key
# file is kept in a folder of this script's own, which goes on any exit (and
# the script on the display ends the server with end_virtual_display).
rerun_on_virtual_display() {
    local status=0
    virtual_display_authority=$(mktemp -d -t glyphfall-display.XXXXXX)
    trap 'rm -rf "$virtual_display_authority"' EXIT
    GLYPHFALL_VIRTUAL_DISPLAY=$virtual_display_authority/Xauthority \
        xvfb-run -a -f "$virtual_display_authority/Xauthority" \
        -s "-screen 0 1024x768x24" "$@" || status=$?
    exit "$status"
}

# Sets virtual_display_server to the process id of the Xvfb that xvfb-run
# started for this script: a child of this script's parent (xvfb-run) that
# holds the lock of $DISPLAY. Leaves it empty when there is no such server,
# and then end_virtual_display ends nothing. Called first thing on the
# display, while xvfb-run still waits for this script.
find_virtual_display_server() {
    local server stat parent
    virtual_display_server=
    on_virtual_display || return 0
    read -r server 2>/dev/null <"/tmp/.X${DISPLAY#:}-lock" || return 0
    [[ $server =~ ^[0-9]+$ ]] || return 0
    # /proc/PID/stat: "PID (NAME) STATE PARENT ...".
    stat=$(cat "/proc/$server/stat" 2>/dev/null) || return 0
    if [[ $stat == "$server (Xvfb) "* ]] && read -r _ _ _ parent _ <<<"$stat" && ((parent == PPID)); then
        virtual_display_server=$server
    fi
}

# Ends the Xvfb found by find_virtual_display_server, if it still runs. The
# server is xvfb-run's to end, but an interrupted xvfb-run leaves it running
# (a hangup only resets it), so it goes here too.
end_virtual_display() {
    if [[ -n ${virtual_display_server:-} && $(cat "/proc/$virtual_display_server/comm" 2>/dev/null) == Xvfb ]]; then
        kill "$virtual_display_server" 2>/dev/null || true
    fi
}
