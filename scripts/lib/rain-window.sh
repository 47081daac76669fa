# Sourced by scripts/screenshot and scripts/demo: builds glyphfall and shows
# it raining in a real xterm on a virtual X display of the script's own
# (scripts/lib/virtual_display.py), for those scripts to take pictures of.
# shellcheck shell=bash
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/virtual-display.sh
source scripts/lib/virtual-display.sh

# The Debian packages for the build, the display, the terminal and its font,
# the window queries and the picture checks.
# shellcheck disable=SC2034 # used by the scripts that source this file
rain_window_packages=(cmake make g++ "${virtual_display_packages[@]}" xterm fonts-dejavu-core fontconfig x11-utils
    imagemagick)

# The terminal's font: a TrueType face whose bold is a real bold, so that the
# bold glyphs read as well as the others.
rain_font="DejaVu Sans Mono"

# Where glyphfall is built: the release build, or the build folder that
# GLYPHFALL_BUILD_DIR names.
rain_build_dir=${GLYPHFALL_BUILD_DIR:-build/release}

# Builds glyphfall with the release settings into $rain_build_dir.
build_glyphfall() {
    echo "== building glyphfall in $rain_build_dir"
    build_release "$rain_build_dir"
}

# Stops the script with the message $1, after what the xterm reported.
rain_window_failed() {
    if [[ -s $rain_scratch/xterm.log ]]; then
        echo "xterm said:" >&2
        cat "$rain_scratch/xterm.log" >&2
    fi
    fail "$1"
}

# rain_wait_for SECONDS WHAT COMMAND...: returns once COMMAND succeeds, trying
# it every tenth of a second; stops the script when SECONDS pass first or
# when the xterm ends, naming WHAT it waited for.
rain_wait_for() {
    local seconds=$1 what=$2
    local deadline=$((SECONDS + seconds))
    shift 2
    until "$@"; do
        kill -0 "$rain_terminal" 2>/dev/null ||
            rain_window_failed "the xterm ended while waiting for $what"
        ((SECONDS < deadline)) || rain_window_failed "gave up waiting for $what after $seconds seconds"
        sleep 0.1
    done
}

# Whether the xterm's window is mapped and visible; sets rain_window to its id.
rain_window_visible() {
    local description
    description=$(xwininfo -name "$rain_title" 2>/dev/null) || return 1
    grep -q 'Map State: IsViewable' <<<"$description" || return 1
    rain_window=$(awk '/Window id:/ { print $4 }' <<<"$description")
}

# Whether the window shows lit cells over at least 1% of its area: more than
# xterm's own text cursor, so glyphfall is drawing.
rain_window_lit() {
    local lit
    lit=$(import -window "$rain_window" png:- |
        convert - -fill white +opaque black -format '%[fx:mean]' info:) || return 1
    awk -v lit="$lit" 'BEGIN { exit !(lit >= 0.01) }'
}

# Ends the xterm (and with it glyphfall) and removes the scratch folder; the
# X server goes with the display's helper once the script ends.
close_rain_window() {
    if [[ -n ${rain_terminal:-} ]]; then
        kill "$rain_terminal" 2>/dev/null || true
        wait "$rain_terminal" 2>/dev/null || true
    fi
    if [[ -n ${rain_scratch:-} ]]; then
        rm -rf "$rain_scratch"
    fi
}

# open_rain_window SIZE POINTS: on the virtual display, starts glyphfall in an
# xterm of SIZE cells (COLUMNSxROWS) drawn in $rain_font at POINTS points, and
# returns once the window is up and the rain has run long enough to reach its
# bottom rows. Sets rain_window to the window's id and rain_scratch to a
# scratch folder; both the xterm and the folder go when the script exits, on
# any path. Stops the script, saying why, when the font, the window or the
# rain does not come.
open_rain_window() {
    local size=$1 points=$2
    rain_title="glyphfall-$$"
    rain_scratch=$(mktemp -d -t glyphfall-window.XXXXXX)
    trap close_rain_window EXIT
    [[ -n $(fc-list ":family=$rain_font:style=Bold") ]] ||
        rain_window_failed "the font $rain_font (with its bold) is not installed"
    xterm -title "$rain_title" -geometry "$size+0+0" -fa "$rain_font" -fs "$points" \
        -bg black -fg grey +sb -e "$(realpath "$rain_build_dir/glyphfall")" \
        >"$rain_scratch/xterm.log" 2>&1 &
    rain_terminal=$!
    rain_wait_for 15 "the xterm window" rain_window_visible
    rain_wait_for 15 "glyphfall to draw in the window" rain_window_lit
    sleep 3
}
