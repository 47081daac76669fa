# Sourced by scripts/check: its stages, each a function stage_NAME that
# checks one thing and stops with fail (scripts/lib/common.sh) on its first
# fault, and what runs them. Each runs in a subshell of its own, in this
# tree, with $scratch a scratch folder shared by the stages of one run,
# the jobs of builds and tests that scripts/lib/common.sh sets, and the
# Debian packages it names installed; its output goes to
# build/check/NAME.log. A stage that needs what this machine does not allow
# says so through unavailable or need_machine; one that needs another
# stage's output builds it itself.
# shellcheck shell=bash
# shellcheck source=scripts/lib/common.sh
source scripts/lib/common.sh
# shellcheck source=scripts/lib/package-check.sh
source scripts/lib/package-check.sh
# shellcheck source=scripts/lib/distribution-build.sh
source scripts/lib/distribution-build.sh

# Set by scripts/check's options: whether a stage this machine cannot run
# fails, rather than being skipped; whether the stage terminals checks every
# terminal that tests/terminals/table.py knows, rather than its default
# ones; whether the table lists the soak as skipped, not asked for.
strict=false
all_terminals=false
soak_skipped=false
# Set by -v and -q: how much of the run scripts/check shows besides the
# table: verbose, each stage's output as it runs; normal, a line as each
# stage starts and one with its outcome; quiet, nothing.
verbosity=normal

# The folder of the stages' logs, NAME.log for the stage NAME, each made
# afresh when its stage runs.
stage_logs=build/check

# The stages in the order they run, and for each what it checks and the
# Debian packages it needs.
stages=()
declare -A stage_about stage_packages
# The packages every stage needs: the build tools and git, which lists the
# files.
base_packages="cmake make g++ binutils git"
# What the tests of the dev build need; the packager settings among them
# build the program of their own, and the screenshot judge's unit tests
# (terminal_judge) run under pytest.
test_packages="pkg-config libgtest-dev libvterm-dev libbenchmark-dev valgrind tmux screen strace python3-pytest
    python3-numpy"

# stage NAME ABOUT [PACKAGE...]: adds the stage NAME, whose function is
# stage_NAME with each - as _, which checks what ABOUT says (a line) and
# needs the packages of $base_packages and the PACKAGEs.
stage() {
    local name=$1
    stages+=("$name")
    stage_about[$name]=$2
    shift 2
    stage_packages[$name]="$base_packages $*"
}

# The reason a stage is skipped, or cannot run here, is written to this file.
stage_reason_file() {
    echo "$scratch/reason-$1"
}

# skip REASON: ends the running stage as skipped for REASON.
skip() {
    echo "$*" >"$(stage_reason_file "$running_stage")"
    echo "== $running_stage: skipped: $*"
    exit 0
}

# unavailable REASON: ends the running stage, which this machine cannot run
# for REASON: failed when scripts/check was asked to be strict, skipped
# otherwise.
unavailable() {
    if [[ $strict == true ]]; then
        echo "cannot run here: $*" >"$(stage_reason_file "$running_stage")"
        fail "$running_stage cannot run here: $*"
    fi
    skip "$*"
}

# need_machine WHAT COMMAND...: runs COMMAND, which tries what the stage
# needs of this machine (WHAT); when it fails the stage is unavailable,
# with the call and what it said as the reason.
need_machine() {
    local what=$1 reason
    shift
    if reason=$(call_fails "$@"); then
        unavailable "$what: $reason"
    fi
}

# The outcome of each stage run: passed, failed or skipped; the reason of
# each skip or failure; and how long each took, in seconds.
declare -A stage_result stage_reason stage_took

# The message of the running stage's first fail is written to this file.
stage_failure_file() {
    echo "$scratch/failure-$1"
}

# fail MESSAGE...: as fail of scripts/lib/common.sh, and, the first time in
# a stage, keeps MESSAGE as the stage's reason to fail.
fail() {
    [[ -z ${running_stage_failure:-} || -f $running_stage_failure ]] || echo "$*" >"$running_stage_failure"
    echo "$(basename "$0"): $*" >&2
    exit 1
}

# run_stage NAME: runs the stage NAME in a subshell where set -e holds;
# returns its status. Its first fail message goes to the file named by
# running_stage_failure, set here once, since a stage's functions may have a
# scratch of their own.
run_stage() (
    set -e
    running_stage=$1
    running_stage_failure=$(stage_failure_file "$1")
    "stage_${1//-/_}"
)

# failed_tests LOG: the tests that the ctest and pytest runs of the stage's
# output LOG list as failed, a line each.
# pytest's are read from its summary and from the lines of -v; GoogleTest's
# "  # GetParam() = ..." after a name, and the folders before a pytest file,
# are left out.
failed_tests() {
    sed -En -e '/^The following tests FAILED:$/,/^[^[:space:]]/{s/  # GetParam\(\) = .*( \([^)]*\))$/\1/
            s/^[[:space:]]+[0-9]+ - (.+) \([^)]*\)$/\1/p}' \
        -e '/^(FAILED|ERROR) /{s/ - .*//; s/^(FAILED|ERROR) ([^ /]+\/)*//p}' \
        -e 's/^([^ /]+\/)*([^ /]+\.py::[^ ]+) (FAILED|ERROR) .*/\2/p' "$1" | awk '!seen[$0]++'
}

# first_error LOG: the first error of a compiler, clang-tidy, clang-format,
# CMake or shellcheck in the stage's output LOG, on a line, or nothing.
first_error() {
    # CMake's message follows on the next line.
    awk -v tree="$PWD/" '
        /^In .* line [0-9]+:$/ && where == "" { where = substr($0, 4, length($0) - 4); next }
        where != "" && match($0, /SC[0-9]+ .*/) { print where ": " substr($0, RSTART); exit }
        cmake != "" && NF { sub(/^[[:space:]]+/, ""); print cmake " " $0; exit }
        where == "" && /^CMake Error/ { cmake = $0; gsub(tree, "", cmake); next }
        where == "" && (/: (fatal )?error: / || /^(Error|ERROR|error)[: ]/) {
            sub(/^[[:space:]]+/, ""); gsub(tree, ""); print; exit
        }' "$1"
}

# failure_reason NAME STATUS: why the stage NAME failed with STATUS, on a
# line: its first fail message, or its status, then the tests that failed in
# it, or else the first error in its output.
failure_reason() {
    local log=$stage_logs/$1.log failure reason tests detail
    failure=$(stage_failure_file "$1")
    if [[ -f $failure ]]; then
        reason=$(<"$failure")
    else
        reason="status $2"
    fi
    mapfile -t tests < <(failed_tests "$log")
    if ((${#tests[@]})); then
        # As many names as a line of the table holds.
        local shown=0
        detail="${#tests[@]} failed:"
        while ((shown < ${#tests[@]})) && ((${#detail} + ${#tests[shown]} < 160 || shown == 0)); do
            detail+=" ${tests[shown]}"
            shown=$((shown + 1))
        done
        ((shown == ${#tests[@]})) || detail+=" and $((${#tests[@]} - shown)) more"
    else
        detail=$(first_error "$log")
    fi
    [[ -z $detail ]] || reason+="; $detail"
    # Cut to what a line of the table holds.
    ((${#reason} <= 240)) || reason="${reason:0:237}..."
    echo "$reason"
}

# run_stages NAME...: runs each stage NAME in turn, whatever the outcome of
# the others, its output in its log and shown as $verbosity says, and notes
# its outcome. A stage ended by SIGINT or SIGTERM ends the run with its
# status.
run_stages() {
    local name status started log
    mkdir -p "$stage_logs"
    for name in "$@"; do
        log=$stage_logs/$name.log
        [[ $verbosity == quiet ]] || echo "==== $name: ${stage_about[$name]}"
        started=$SECONDS
        set +e
        if [[ $verbosity == verbose ]]; then
            run_stage "$name" 2>&1 | tee "$log"
            status=${PIPESTATUS[0]}
        else
            run_stage "$name" >"$log" 2>&1
            status=$?
        fi
        set -e
        # Ended by Ctrl-C or SIGTERM: so is the run.
        ((status != 130 && status != 143)) || exit "$status"
        stage_took[$name]=$((SECONDS - started))
        if [[ -f $(stage_reason_file "$name") ]]; then
            stage_reason[$name]=$(<"$(stage_reason_file "$name")")
        fi
        if ((status != 0)); then
            stage_result[$name]=failed
            stage_reason[$name]=$(failure_reason "$name" "$status")
            [[ $verbosity == quiet ]] || echo "==== $name failed, status $status: its output is in $log"
        elif [[ -n ${stage_reason[$name]:-} ]]; then
            stage_result[$name]=skipped
            [[ $verbosity != normal ]] || echo "==== $name skipped: ${stage_reason[$name]}"
        else
            stage_result[$name]=passed
            [[ $verbosity != normal ]] || echo "==== $name passed"
        fi
    done
}

# stage_packages_of NAME...: the Debian packages the stages NAME need, a
# line each.
stage_packages_of() {
    local name packages
    for name in "$@"; do
        # read takes one line: the lists may be wrapped over several.
        read -ra packages <<<"${stage_packages[$name]//$'\n'/ }"
        printf '%s\n' "${packages[@]}"
    done | sort -u
}

# stages_table: a line for each stage run or skipped, with its outcome and
# time, and the reason of a skip or of a stage that could not run here; the
# soak, when it was not asked for, as skipped. Fails when a stage failed.
stages_table() {
    local name failures=() outcome reason took
    printf '%-15s %-8s %9s  %s\n' stage result time "why"
    for name in "${stages[@]}"; do
        outcome=${stage_result[$name]:-} reason=${stage_reason[$name]:-} took=${stage_took[$name]:-0}
        if [[ -z $outcome ]]; then
            [[ $name == soak && $soak_skipped == true ]] || continue
            outcome=skipped reason="runs only when asked: --soak, or scripts/check soak"
        fi
        [[ $outcome == failed ]] && failures+=("$name")
        printf '%-15s %-8s %5dm%02ds  %s\n' "$name" "$outcome" $((took / 60)) $((took % 60)) "$reason"
    done
    if ((${#failures[@]})); then
        echo "scripts/check: failed: ${failures[*]}; their output is in $stage_logs" >&2
        return 1
    fi
}

# release_build: makes the hardened release build, warnings as errors, in
# $scratch/release, apart from build/release, which keeps the settings its
# user gave it; prints its folder. Once made, it is only brought up to date.
release_build() {
    build_release "$scratch/release" -DGLYPHFALL_WERROR=ON >&2
    echo "$scratch/release"
}

# copy_tree FOLDER: copies into FOLDER this tree's files, committed or not
# yet, as the README says to check the changes not yet committed.
copy_tree() {
    mkdir -p "$1"
    git ls-files -z --cached --others --exclude-standard | tar --null --files-from - --create --file - |
        tar --extract --file - --directory "$1"
}

# dev_configured: configures the dev build, quietly unless it fails.
dev_configured() {
    cmake --preset dev >"$scratch/dev-configure.log" 2>&1 ||
        { cat "$scratch/dev-configure.log" >&2; fail "the dev build cannot be configured"; }
}

stage dev "g++, warnings as errors: build (benchmarks included) and every test but the soak, the packager settings (label build) and memcheck among them" \
    "$test_packages"
stage_dev() {
    cmake --workflow --preset dev
    [[ -x build/dev/bench/glyphfall_bench ]] || fail "the dev build left out the tick benchmark"
}

stage no-pty "the dev build's tests where no pseudo-terminal opens: those that need one are skipped with the reason, none fails" \
    "$test_packages" util-linux
stage_no_pty() {
    # As in a build container whose /dev/ptmx opens no terminal.
    need_machine "a mount namespace, to hide /dev/ptmx" unshare --mount true
    dev_configured
    cmake --build --preset dev >/dev/null
    local report=$scratch/no-pty.xml log=$scratch/no-pty.log skipped
    unshare --mount sh -c 'mount --bind /dev/null /dev/ptmx && exec "$@"' sh \
        ctest --preset dev --output-junit "$report" >"$log" 2>&1 ||
        { cat "$log" >&2; fail "without pseudo-terminals the tests fail"; }
    skipped=$(skipped_tests "$report")
    grep -q $'\tno usable pseudo-terminal' <<<"$skipped" ||
        fail "without pseudo-terminals no test is skipped for the want of one"
    if grep -v $'\t.*no usable pseudo-terminal' <<<"$skipped"; then
        fail "without pseudo-terminals these tests are skipped for another reason, or none"
    fi
}

stage clang "clang++, warnings as errors: build and every test but the soak" \
    "$test_packages" clang
stage_clang() {
    cmake --workflow --preset clang
}

stage sanitizers "AddressSanitizer and UndefinedBehaviorSanitizer: build and every test but the soak" \
    "$test_packages"
stage_sanitizers() {
    cmake --workflow --preset asan
}

# The loaded stage's settings: how many runs of the tests (5 for each
# processor, at least 10 and at most 20, by default), how many busy loops (one for
# each processor) and what else runs beside them: "build", a build of the
# tree over and over, "tests", a second run of the same tests over and over
# in a build of its own, both (the default) or "none".
loaded_runs=${GLYPHFALL_LOADED_RUNS:-}
loaded_busy=${GLYPHFALL_LOADED_BUSY:-}
loaded_beside=${GLYPHFALL_LOADED_BESIDE:-build tests}

# load_beside FOLDER WHAT: starts the load that WHAT names beside the tests,
# each part in a process group of its own, and writes the groups to
# FOLDER/groups: a busy loop for each of $loaded_busy, and what
# $loaded_beside names, in builds under FOLDER of a copy of the tree.
load_beside() {
    local folder=$1 part
    mkdir -p "$folder"
    : >"$folder/groups"
    for ((part = 0; part < loaded_busy; part++)); do
        setsid bash -c 'while :; do :; done' &
        echo $! >>"$folder/groups"
    done
    for part in $loaded_beside; do
        case "$part" in
        build)
            # shellcheck disable=SC2016 # expanded by the load's own shell
            setsid bash -c 'while :; do cmake --build "$1" --clean-first --parallel "$2"; done' \
                loaded-build "$folder/build" "$CMAKE_BUILD_PARALLEL_LEVEL" >/dev/null 2>&1 &
            echo $! >>"$folder/groups"
            ;;
        tests)
            # Between runs only, so that no test is cut short and leaves
            # its processes behind.
            # shellcheck disable=SC2016 # expanded by the load's own shell
            setsid bash -c 'until [[ -f $1/stop ]]; do
                    ctest --test-dir "$2" -L "^(unit|program)\$" --parallel "$3"
                done' loaded-tests "$folder" "$folder/tests" "$CTEST_PARALLEL_LEVEL" >/dev/null 2>&1 &
            echo $! >"$folder/tests-group"
            ;;
        none) ;;
        *) fail "GLYPHFALL_LOADED_BESIDE names $part: build, tests or none" ;;
        esac
    done
}

# end_load FOLDER: ends the load that load_beside started: the busy loops
# and the build at once, the second run of the tests once its run is over.
end_load() {
    local folder=$1 group
    touch "$folder/stop"
    while read -r group; do
        kill -- "-$group" 2>/dev/null || true
    done <"$folder/groups"
    if [[ -f $folder/tests-group ]]; then
        group=$(<"$folder/tests-group")
        while kill -0 "$group" 2>/dev/null; do
            sleep 1
        done
    fi
}

stage loaded "the unit and program labels many times in a row (GLYPHFALL_LOADED_RUNS) beside busy loops on every processor and a build and a second run of the tests (GLYPHFALL_LOADED_BUSY, GLYPHFALL_LOADED_BESIDE): each test that failed, with how often" \
    "$test_packages"
stage_loaded() {
    local processors runs
    processors=$(nproc)
    # More processors make each run faster, but not in proportion: the runs
    # stay at 20 or fewer, so that the stage fits CI's time on any machine.
    runs=$((processors * 5 > 10 ? processors * 5 : 10))
    runs=${loaded_runs:-$((runs < 20 ? runs : 20))}
    loaded_busy=${loaded_busy:-$processors}
    [[ $runs =~ ^[1-9][0-9]*$ ]] || fail "GLYPHFALL_LOADED_RUNS is $runs: a number of runs, 1 or more"
    [[ $loaded_busy =~ ^[0-9]+$ ]] || fail "GLYPHFALL_LOADED_BUSY is $loaded_busy: a number of busy loops"
    dev_configured
    cmake --build --preset dev >/dev/null
    local load=$scratch/loaded part
    copy_tree "$load/tree"
    # The build beside starts afresh each time and needs only its settings;
    # the second run of the tests needs them built.
    for part in $loaded_beside; do
        if [[ $part == build || $part == tests ]]; then
            cmake -S "$load/tree" -B "$load/$part" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
                -DBUILD_TESTING=ON >/dev/null
        fi
        [[ $part != tests ]] || cmake --build "$load/$part" >/dev/null
    done
    echo "== loaded: $runs runs beside $loaded_busy busy loops and ${loaded_beside:-nothing else}"
    trap 'end_load "$load"' EXIT
    load_beside "$load"
    local run log status failed name started
    declare -A failed_runs=()
    for ((run = 1; run <= runs; run++)); do
        started=$SECONDS
        log=$scratch/loaded-$run.log
        status=0
        ctest --preset dev -L '^(unit|program)$' --output-on-failure \
            >"$log" 2>&1 || status=$?
        mapfile -t failed < <(failed_tests "$log")
        ((status == 0 || ${#failed[@]} > 0)) ||
            fail "run $run of the tests failed with status $status, naming no test: $(tail -n 5 "$log")"
        echo "== loaded: run $run of $runs, $((SECONDS - started)) s: ${#failed[@]} failed ${failed[*]}"
        # What the failed tests said, for the cause.
        ((${#failed[@]} == 0)) || cat "$log" >&2
        for name in "${failed[@]}"; do
            failed_runs[$name]=$((${failed_runs[$name]:-0} + 1))
        done
    done
    end_load "$load"
    trap - EXIT
    ((${#failed_runs[@]} == 0)) && return
    for name in "${!failed_runs[@]}"; do
        echo "$name failed ${failed_runs[$name]} of $runs runs"
    done | sort >&2
    fail "tests failed beside the load: ${#failed_runs[@]}"
}

stage soak "minutes in a large window that keeps changing size (only when asked: --soak, or named)" \
    "$test_packages"
stage_soak() {
    cmake --preset soak
    cmake --build --preset soak
    ctest --preset soak
}

stage tidy "clang-tidy over the program and the tests" "$test_packages" clang-tidy
stage_tidy() {
    # The program and the tests, each file in a process of its own; the
    # tests leave out a few checks, for the reasons given in
    # tests/.clang-tidy. The parent project of tests/parent is configured
    # apart, by its test, which leaves its compile commands in its own
    # folder.
    dev_configured
    if [[ ! -f build/dev/tests/parent/compile_commands.json ]]; then
        ctest --preset dev -R '^inside_another_project$' >"$scratch/parent.log" 2>&1 ||
            { cat "$scratch/parent.log" >&2; fail "the parent project of tests/parent cannot be built"; }
    fi
    git ls-files -z 'src/*.cpp' 'tests/*.cpp' ':!tests/parent/*' |
        xargs -0 -n 1 -P "$CMAKE_BUILD_PARALLEL_LEVEL" clang-tidy --quiet -p build/dev ||
        fail "clang-tidy finds fault with the code"
    git ls-files -z 'tests/parent/*.cpp' |
        xargs -0 -n 1 clang-tidy --quiet -p build/dev/tests/parent ||
        fail "clang-tidy finds fault with the parent project's code"
}

stage format "clang-format over every C++ file" clang-format
stage_format() {
    local formatted
    mapfile -d '' -t formatted < <(git ls-files -z '*.cpp' '*.h')
    clang-format --dry-run --Werror "${formatted[@]}" || fail "clang-format would change the code"
}

stage shellcheck "shellcheck over every shell script" shellcheck
stage_shellcheck() {
    # Those named *.sh and those that start with a shell's #! line.
    local scripts=() file
    while IFS= read -r -d '' file; do
        if [[ $file == *.sh ]] || head -n 1 "$file" | grep -Eq '^#!.*(/|env )(ba)?sh\b'; then
            scripts+=("$file")
        fi
    done < <(git ls-files -z)
    shellcheck --external-sources "${scripts[@]}" || fail "shellcheck finds fault with the scripts"
}

stage release "the hardened release build: C17 and POSIX functions only, and its install"
stage_release() {
    local release staging file
    release=$(release_build)
    cmake --build "$release" --target glyphfall_portable_symbols
    staging=$scratch/install
    rm -rf "$staging"
    DESTDIR="$staging" cmake --install "$release" --prefix /usr/local
    for file in bin/glyphfall share/man/man1/glyphfall.1 share/doc/glyphfall/LICENSE \
        share/doc/glyphfall/CHANGELOG.md; do
        [[ -f $staging/usr/local/$file ]] || fail "the install left out $file"
    done
    # Each install component alone: the program with its man page, and the
    # documentation files.
    local component
    for component in program documentation; do
        rm -rf "${staging:?}-$component"
        DESTDIR="$staging-$component" cmake --install "$release" --prefix /usr --component "$component" >/dev/null
    done
    diff <(cd "$staging-program" && find . -type f | sort) - <<<$'./usr/bin/glyphfall\n./usr/share/man/man1/glyphfall.1' ||
        fail "the program component installs other files than the program and its man page"
    diff <(cd "$staging-documentation" && find . -type f | sort) - <<<$'./usr/share/doc/glyphfall/CHANGELOG.md\n./usr/share/doc/glyphfall/LICENSE' ||
        fail "the documentation component installs other files than LICENSE and CHANGELOG.md"
}

stage package "the release build's Debian package, made under umask 027: its contents, man page, changelog and lintian" \
    dpkg-dev file lintian groff-base gzip
stage_package() {
    local release packages
    release=$(release_build)
    rm -f "$release"/glyphfall_*.deb
    # Under a umask that keeps folders from others, as some packagers' do:
    # the package must open them all the same.
    (cd "$release" && umask 027 && cpack)
    packages=("$release"/glyphfall_*.deb)
    if ((${#packages[@]} != 1)) || [[ ! -f ${packages[0]} ]]; then
        fail "cpack made no single package: ${packages[*]}"
    fi
    mkdir -p "$scratch/package"
    check_package "${packages[0]}" "$(dpkg --print-architecture)" "$scratch/package"
}

stage reproducible "two builds of the package in other folders, settings and times make it bit for bit the same (reprotest, diffoscope)" \
    dpkg-dev file reprotest diffoscope faketime locales
stage_reproducible() {
    # reprotest makes the package twice from a copy of this tree, the
    # second time in a folder of another name and length, under another
    # umask, locale and time zone and, through faketime, months later.
    # diffoscope shows where two packages differ. Once with
    # SOURCE_DATE_EPOCH unset, when the time stamps must be the changelog's,
    # and once with it set; the two runs go side by side.
    local reproducible=$scratch/reproducible
    local tree=$reproducible/glyphfall
    copy_tree "$tree"
    mkdir -p "$reproducible/locales"
    # fr_FR.UTF-8 is made in a folder of its own, which the second build
    # finds through LOCPATH, rather than into the system's locales.
    localedef --inputfile fr_FR --charmap UTF-8 "$reproducible/locales/fr_FR.UTF-8"
    # reprotest's own umask variation changes 0022 to 0002 only: the builds
    # take their umask from GLYPHFALL_UMASK instead, which only the second
    # one has, set to 077 by the environment variation; that one also takes
    # from its copy of the tree what that umask keeps from others
    # (GLYPHFALL_SOURCE_MODES), as a checkout under it would.
    local build_command="umask \"\${GLYPHFALL_UMASK:-022}\" && chmod -R \"\${GLYPHFALL_SOURCE_MODES:-u+rw}\" . &&
    cmake --preset release >/dev/null && cmake --build --preset release --parallel $CMAKE_BUILD_PARALLEL_LEVEL >/dev/null &&
    cd build/release && cpack >/dev/null"

    # reproduce NAME [NAME=VALUE...]: starts reprotest in the background on
    # the copy of the tree, with the environment changed by the NAME=VALUE
    # words, the first build in C.UTF-8; its artifacts go to
    # $reproducible/NAME and its report, diffoscope's included, to NAME.log.
    reproduce() {
        local name=$1
        shift
        env "$@" LC_ALL=C.UTF-8 reprotest --verbosity 0 --store-dir "$reproducible/$name" \
            --variations build_path,time,locales,timezone,environment --vary locales.locale=fr_FR.UTF-8 \
            --vary "environment.variables+=LOCPATH=$reproducible/locales" \
            --vary "environment.variables+=GLYPHFALL_UMASK=077;GLYPHFALL_SOURCE_MODES=go-rwx" \
            --build-command "$build_command" "$tree" 'build/release/glyphfall_*.deb' \
            >"$reproducible/$name.log" 2>&1 &
    }

    # reproduced NAME STATUS TIMESTAMP WHAT: fails, with reprotest's report,
    # unless the run NAME of reproduce ended with STATUS 0, when it made the
    # same package twice, and that package's archive is stamped TIMESTAMP.
    # WHAT names the run. reprotest ends with 1 when the packages differ,
    # and with another status when it could not make them.
    reproduced() {
        if (($2 != 0)); then
            cat "$reproducible/$1.log" >&2
            (($2 == 1)) && fail "two builds of the same tree make different packages ($4)"
            fail "reprotest could not make the package twice, status $2 ($4)"
        fi
        # The first member's time stamp: 12 digits 24 bytes into the archive.
        local stamp
        stamp=$(head --bytes=36 "$reproducible/$1"/control/source-root/build/release/glyphfall_*.deb |
            tail --bytes=12)
        [[ ${stamp// /} == "$3" ]] || fail "the package is stamped ${stamp// /}, not $3 ($4)"
    }

    local source_date_epoch=1700000000 unset_run set_run unset_status=0 set_status=0 release
    reproduce unset -u SOURCE_DATE_EPOCH
    unset_run=$!
    reproduce set SOURCE_DATE_EPOCH=$source_date_epoch
    set_run=$!
    # The changelog's time, from the release build, made meanwhile.
    release=$(release_build)
    wait "$unset_run" || unset_status=$?
    wait "$set_run" || set_status=$?
    reproduced unset "$unset_status" \
        "$(dpkg-parsechangelog --file "$release/packaging/changelog" --show-field Timestamp)" \
        "SOURCE_DATE_EPOCH unset"
    reproduced set "$set_status" "$source_date_epoch" "SOURCE_DATE_EPOCH=$source_date_epoch"
}

stage source-package "package_source, in a build folder inside a copy of the tree: the tree without its build folders, no CPack warning" gzip
stage_source_package() {
    local tree=$scratch/source-package/glyphfall log=$scratch/source-package/package_source.log version
    copy_tree "$tree"
    version=$(glyphfall_version <"$tree/CMakeLists.txt")
    (cd "$tree" && cmake --preset release >/dev/null)
    cmake --build "$tree/build/release" --target package_source >"$log" 2>&1 ||
        { cat "$log" >&2; fail "package_source fails"; }
    if grep -A8 'CMake Warning' "$log" >&2; then
        fail "CPack warns when it makes the source package"
    fi
    local source_package=$tree/build/release/glyphfall-$version.tar.gz
    gzip --test "$source_package" || fail "package_source makes a corrupt archive"
    diff <(tar --list --gzip --file "$source_package" | grep -v '/$' | sort) \
        <(cd "$tree" && find . -path ./build -prune -o -type f -printf "glyphfall-$version/%P\n" | sort) ||
        fail "package_source holds other files than the tree without its build folders"
}

stage archive "scripts/release in two clones makes the same archive of the committed tree, which its checksum confirms" gzip
stage_archive() {
    # The clones are in folders of other names.
    local archives=$scratch/archives archive second
    git clone --quiet . "$archives/one"
    git clone --quiet . "$archives/a second clone"
    archive=$(cd "$archives/one" && scripts/release "$archives/made")
    second=$(cd "$archives/a second clone" && scripts/release)
    cmp "$archive" "$archives/a second clone/$second" || fail "two clones make different release archives"
    (cd "$archives/made" && sha256sum --check --quiet "$(basename "$archive").sha256") ||
        fail "the release archive does not match its checksum file"
    diff <(tar --list --gzip --file "$archive" | grep -v '/$' | sort) \
        <(git -C "$archives/one" ls-files | sed "s|^|$(basename "$archive" .tar.gz)/|" | sort) ||
        fail "the release archive holds other files than the committed tree"
}

# debian_flags, fedora_flags: the CXXFLAGS on a line, then the LDFLAGS:
# dpkg-buildflags' (and debhelper's CPPFLAGS among them), and Fedora's.
debian_flags() {
    local build_flags=(env DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get)
    echo "$("${build_flags[@]}" CXXFLAGS) $("${build_flags[@]}" CPPFLAGS)"
    "${build_flags[@]}" LDFLAGS
}
fedora_flags() {
    echo "-O2 -flto=auto -ffat-lto-objects -fexceptions -g -grecord-gcc-switches -pipe -Wall" \
        "-Werror=format-security -Wp,-D_FORTIFY_SOURCE=3 -Wp,-D_GLIBCXX_ASSERTIONS -fstack-protector-strong" \
        "-fasynchronous-unwind-tables -fstack-clash-protection -fcf-protection"
    echo "-Wl,-z,relro -Wl,--as-needed -Wl,-z,now -flto=auto"
}

stage distribution "builds, tests and installs from the release archive as Debian's and Fedora's recipes do, as nobody in namespaces of its own" \
    "$test_packages" dpkg-dev procps gzip
stage_distribution() {
    local top=$scratch/distribution
    mkdir -p "$top/debian" "$top/fedora"
    # The builder must be able to enter the folders.
    chmod 0755 "$scratch" "$top"
    local blocked
    if blocked=$(distribution_build_blocked "$top"); then
        unavailable "$blocked"
    fi
    local archive
    archive=$(scripts/release "$top/archive")
    local installed_docs='usr/share/doc/glyphfall/CHANGELOG.md
usr/share/doc/glyphfall/LICENSE
usr/share/man/man1/glyphfall.1'
    # Debian installs into /usr/games; Fedora builds with glyphfall's
    # hardening and warnings as errors.
    distribution_build Debian "$archive" "$top/debian" debian_flags "usr/games/glyphfall
$installed_docs" -DCMAKE_INSTALL_BINDIR=/usr/games
    distribution_build Fedora "$archive" "$top/fedora" fedora_flags "usr/bin/glyphfall
$installed_docs" -DGLYPHFALL_HARDEN=ON -DGLYPHFALL_WERROR=ON
}

stage terminals "the release build in real terminals on a virtual X display (scripts/terminals): the default ones of tests/terminals/table.py, or all with --terminals" \
    python3
stage_terminals() {
    # The default terminals must run; of the whole matrix, one that cannot
    # start here is skipped.
    if [[ $all_terminals == true ]]; then
        GLYPHFALL_BUILD_DIR=$scratch/release scripts/terminals
    else
        local defaults
        read -ra defaults <<<"$(/usr/bin/python3 tests/terminals/table.py --default)"
        GLYPHFALL_BUILD_DIR=$scratch/release scripts/terminals --strict "${defaults[@]}"
    fi
}

stage cross "i386 and s390x: build, every test under qemu-user and the package (scripts/cross)"
stage_cross() {
    # One 32-bit and one big-endian target, or those that
    # GLYPHFALL_CROSS_ARCHITECTURES names; each is tried whatever the
    # other's outcome. A target whose packages the mirror cannot give
    # (scripts/cross exits 77, its last line saying which and what the
    # mirror answered) makes the stage unavailable, unless another failed.
    local architecture status failed=() missing=() said=$scratch/cross-said
    for architecture in ${GLYPHFALL_CROSS_ARCHITECTURES:-i386 s390x}; do
        status=0
        { scripts/cross "$architecture" 2>&1 1>&3 | tee "$said" >&2; } 3>&1 || status=$?
        if ((status == 77)); then
            missing+=("$(tail -n 1 "$said" | sed 's/^scripts\/cross: //')")
        elif ((status != 0)); then
            failed+=("$architecture")
        fi
    done
    ((${#failed[@]} == 0)) || fail "the cross build fails for ${failed[*]}"
    ((${#missing[@]} == 0)) || unavailable "${missing[@]}"
}

stage freebsd "every test but the soak in a FreeBSD machine under qemu, and glyphfall on its serial console, where FreeBSD's distribution sets are (scripts/freebsd)"
stage_freebsd() {
    # The sets are read from FREEBSD_DIST, ../shared/freebsd by default, as
    # scripts/freebsd reads them.
    local dist=${FREEBSD_DIST:-../shared/freebsd}
    [[ -f $dist/base.txz && -f $dist/kernel.txz ]] ||
        unavailable "no FreeBSD distribution sets (base.txz, kernel.txz) in $dist: name their folder as FREEBSD_DIST"
    scripts/freebsd
}
