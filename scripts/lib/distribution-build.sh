# Sourced by scripts/check: builds, tests and installs glyphfall from its
# release archive as a distribution's recipe does, and stops the script with
# a message on the first fault. The archive is unpacked in a folder whose
# path holds a space; then, as the unprivileged user nobody, in a session of
# its own with no terminal, standard input from /dev/null, a read-only HOME,
# a TMPDIR with a space and git nowhere on the PATH: configure with
# CMAKE_BUILD_TYPE=None and the given flags, build, run plain ctest, and
# install with DESTDIR. The tests must all run or be skipped with a reason,
# well within a minute, and leave no file or process behind outside the
# build folder and TMPDIR, nor in TMPDIR either; the install must hold
# exactly the files every platform expects.
#   distribution_build NAME ARCHIVE FOLDER FLAGS INSTALLED [CMAKE-ARGUMENT...]
# NAME names the build in messages; FOLDER is an empty folder for it; FLAGS
# is a command run in the unpacked source folder that prints the CXXFLAGS
# on one line and the LDFLAGS on the next; INSTALLED lists the files the
# install must hold, one a line, as paths below DESTDIR. The machine must
# allow what the builder needs, which distribution_build_blocked tells
# first, naming the call that fails.
# shellcheck shell=bash

# distribution_fault NAME MESSAGE: stops the script, naming the build.
distribution_fault() {
    fail "the $1 distribution build: $2"
}

# skipped_tests JUNIT: each test that a ctest JUnit report lists as skipped,
# a line each: its name, a tab and the reason its output gives, which is
# empty when it gives none. GoogleTest writes "FILE:LINE: Skipped" and the
# reason on the next line; a test program that skips all its tests writes
# "Skipped: REASON".
skipped_tests() {
    awk '
        /<testcase / {
            name = $0
            sub(/.*<testcase name="/, "", name)
            sub(/".*/, "", name)
            skipped = 0
            reason = ""
            next_is_reason = 0
        }
        /<skipped / { skipped = 1 }
        {
            line = $0
            sub(/.*<system-out>/, "", line)
            if (next_is_reason && reason == "" && line != "" && line !~ /^\[/) reason = line
            next_is_reason = line ~ /: Skipped$/
            if (line ~ /^Skipped: ./) reason = substr(line, 10)
        }
        /<\/testcase>/ { if (skipped) print name "\t" reason }
    ' "$1"
}

# The folder of a distribution build's unpacked source, by which the folder
# of every distribution build under way on this machine is known.
distribution_source="source of glyphfall"

# owned_elsewhere: the paths that the builder, nobody, owns outside the
# folders of every distribution build under way, a line each.
owned_elsewhere() {
    local builds=() folder
    mapfile -t builds < <(find / /tmp /var/tmp /dev/shm /run -xdev -type d -name "$distribution_source" \
        -user root -printf '%h\n' 2>/dev/null | sort -u)
    # Files may come and go meanwhile, which find reports as faults.
    { find / /tmp /var/tmp /dev/shm /run -xdev -user nobody 2>/dev/null || true; } | sort -u |
        while IFS= read -r path; do
            for folder in "${builds[@]}"; do
                [[ $path == "$folder"/* ]] && continue 2
            done
            echo "$path"
        done
}

# distribution_build_blocked FOLDER: whether this machine keeps a
# distribution build in FOLDER from running. It needs PID and mount
# namespaces, the user nobody able to run programs, which needs / open to
# others, and FOLDER open to nobody. When one is missing, prints what it is,
# the call that failed and what that said; returns 1 when none is.
distribution_build_blocked() {
    local as_nobody=(setpriv --reuid=nobody --regid=nogroup --clear-groups) reason
    if reason=$(call_fails unshare --pid --fork --mount-proc --kill-child true); then
        echo "the builder's own PID and mount namespaces: $reason"
    elif reason=$(call_fails "${as_nobody[@]}" true); then
        echo "the builder, nobody, running a program: $reason"
    elif reason=$(call_fails "${as_nobody[@]}" ls -d "$1/."); then
        echo "the builder, nobody, entering its folder: $reason"
    else
        return 1
    fi
}

distribution_build() {
    local name=$1 archive=$2 top=$3 flags=$4 installed=$5
    shift 5
    local unpacked=$top/$distribution_source
    local home=$top/home tmp="$top/temporary files" staging=$top/staging tools=$top/tools
    # GCC's link-time optimiser (-flto=auto) writes a makefile into TMPDIR
    # that names its files without quotes, so the compilers get a TMPDIR
    # without a space; the tests get one with a space.
    local build_tmp=$top/build-temporary
    local source build log=$top/log
    mkdir -p "$unpacked" "$home" "$tmp" "$build_tmp" "$staging" "$tools" "$log"
    tar --extract --file "$archive" --directory "$unpacked"
    source=$(echo "$unpacked"/glyphfall-*)
    build=$source/obj-$(dpkg-architecture --query DEB_HOST_GNU_TYPE)
    local cxxflags ldflags jobs
    {
        read -r cxxflags
        read -r ldflags
    } < <(cd "$source" && "$flags")
    jobs=$(nproc)
    mkdir "$build"
    # The source is the packager's to read only: the build writes into its
    # build folder, TMPDIR and the install's staging folder alone.
    chown nobody:nogroup "$build" "$tmp" "$build_tmp" "$staging" "$log"
    chmod 0555 "$home"
    # Every program of the system but git.
    local program
    for program in /usr/bin/* /usr/sbin/*; do
        [[ $(basename "$program") == git* ]] || ln -sf "$program" "$tools/"
    done

    # as_builder [NAME=VALUE...] COMMAND...: runs COMMAND as the builder, in
    # a session of its own without a terminal, in the environment of a build
    # changed by the NAME=VALUE words, and in a process namespace of its own,
    # so that whatever it leaves running ends with it. What was still
    # running when COMMAND ended is listed in $log/left-running, a line a
    # process.
    # shellcheck disable=SC2016 # expanded by the builder's own shell
    as_builder() {
        unshare --pid --fork --mount-proc --kill-child setsid --wait \
            setpriv --reuid=nobody --regid=nogroup --clear-groups sh -c '
                left_running=$1
                shift
                "$@"
                status=$?
                left=$(pgrep --list-full --runstates R,S,D,T,t,I .)
                printf "%s\n" "$left" | grep -v "^1 " >"$left_running"
                exit "$status"' sh "$log/left-running" \
            env -i PATH="$tools" HOME="$home" TMPDIR="$tmp" LC_ALL=C.UTF-8 \
            CXXFLAGS="$cxxflags" LDFLAGS="$ldflags" "$@" </dev/null
    }
    # What the builder finds: it runs, and has neither git nor a terminal.
    local found
    found=$(as_builder sh -c \
        'echo runs; command -v git; (exec </dev/tty) 2>/dev/null && echo "a terminal"; true' 2>&1) || true
    [[ $found == runs* ]] || distribution_fault "$name" "the builder cannot run: $found"
    found=${found#runs}
    [[ $found != *$'\n/'* ]] ||
        distribution_fault "$name" "the builder has git on its PATH: $(grep '^/' <<<"$found")"
    [[ $found != *"a terminal"* ]] || distribution_fault "$name" "the builder has a terminal"
    # What the builder owns outside its folders before the build; the
    # folders of distribution builds run beside this one are left out too.
    local owned_before
    owned_before=$(owned_elsewhere)

    echo "== $name: configure and build"
    as_builder TMPDIR="$build_tmp" cmake -S "$source" -B "$build" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
        -DCMAKE_VERBOSE_MAKEFILE=ON "$@" >"$log/configure" 2>&1 ||
        { cat "$log/configure" >&2; distribution_fault "$name" "configure fails"; }
    as_builder TMPDIR="$build_tmp" cmake --build "$build" --parallel "$jobs" >"$log/build" 2>&1 ||
        { tail -n 60 "$log/build" >&2; distribution_fault "$name" "the build fails"; }
    if grep -i 'warning:' "$log/build" >&2; then
        distribution_fault "$name" "the compilers warn"
    fi

    echo "== $name: test"
    # The soak, minutes long, must not be among the tests: told by its label,
    # not by the time they take, which a loaded machine stretches.
    local soaks
    soaks=$(as_builder ctest --test-dir "$build" --show-only --label-regex '^soak$' | sed -n 's/^Total Tests: //p')
    [[ $soaks == 0 ]] || distribution_fault "$name" "the tests include the soak: $soaks tests labelled soak"
    as_builder ctest --test-dir "$build" --output-on-failure --parallel "$jobs" \
        --output-junit "$log/tests.xml" >"$log/test" 2>&1 ||
        { cat "$log/test" >&2; distribution_fault "$name" "the tests fail"; }
    tail -n 12 "$log/test"
    grep -q '^100% tests passed, 0 tests failed out of [1-9]' "$log/test" ||
        distribution_fault "$name" "ctest runs no tests"
    local skipped
    skipped=$(skipped_tests "$log/tests.xml")
    [[ -z $skipped ]] || echo "skipped: $skipped"
    if grep -q $'\t$' <<<"$skipped"; then
        distribution_fault "$name" "tests are skipped without a reason: $(grep $'\t$' <<<"$skipped")"
    fi
    [[ ! -s $log/left-running ]] ||
        distribution_fault "$name" "the tests leave processes running:
$(cat "$log/left-running")"
    local owned_after
    # Only what is new counts: what went meanwhile was someone else's.
    local owned_now
    owned_after=$(owned_elsewhere)
    owned_now=$(comm -13 <(echo "$owned_before") <(echo "$owned_after"))
    [[ -z $owned_now ]] ||
        distribution_fault "$name" "the tests leave files outside the build folder and TMPDIR:
$owned_now"
    local left
    left=$(find "$tmp" "$build_tmp" -mindepth 1)
    [[ -z $left ]] || distribution_fault "$name" "the build or the tests leave files in TMPDIR: $left"

    echo "== $name: install"
    as_builder DESTDIR="$staging" cmake --install "$build" --strip >"$log/install" 2>&1 ||
        { cat "$log/install" >&2; distribution_fault "$name" "the install fails"; }
    local files
    files=$(cd "$staging" && find . -type f -printf '%P\n' | sort)
    [[ $files == "$(sort <<<"$installed")" ]] ||
        distribution_fault "$name" "the install holds other files than it should:
$(diff <(sort <<<"$installed") <(echo "$files"))"
    cmp "$staging/usr/share/doc/glyphfall/LICENSE" "$source/LICENSE" ||
        distribution_fault "$name" "the installed LICENSE is not the source's"
    cmp "$staging/usr/share/doc/glyphfall/CHANGELOG.md" "$source/CHANGELOG.md" ||
        distribution_fault "$name" "the installed CHANGELOG.md is not the source's"
    grep -q '^\.TH GLYPHFALL 1 ' "$staging/usr/share/man/man1/glyphfall.1" ||
        distribution_fault "$name" "the installed man page is not an uncompressed page"
    local sections
    sections=$(readelf --section-headers --wide "$staging/$(grep -v /share/ <<<"$installed")")
    if grep -q '\.symtab\|\.comment' <<<"$sections"; then
        distribution_fault "$name" "the installed program is not stripped of its symbols and .comment"
    fi
}
