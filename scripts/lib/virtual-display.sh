# Sourced by the scripts that show glyphfall in terminals on a virtual X
# display of their own: scripts/lib/virtual_display.py starts an Xvfb for
# the script and ends it with its process group, and never any other server.
# shellcheck shell=bash

# The Debian packages for the display.
# shellcheck disable=SC2034 # used by the scripts that source this file
virtual_display_packages=(xvfb python3)

# Whether this script is running on the display that rerun_on_virtual_display
# made for it.
on_virtual_display() {
    [[ -n ${GLYPHFALL_VIRTUAL_DISPLAY:-} && $GLYPHFALL_VIRTUAL_DISPLAY == "${DISPLAY:-}" ]]
}

# rerun_on_virtual_display SCRIPT [ARGUMENT...]: runs SCRIPT again on a fresh
# virtual display that lasts as long as it runs, and exits with its status.
rerun_on_virtual_display() {
    exec /usr/bin/python3 scripts/lib/virtual_display.py "$@"
}
