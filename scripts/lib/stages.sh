# Sourced by scripts/check: its stages, each a function stage_NAME that
# checks one thing and stops with fail (scripts/lib/common.sh) on its first
# fault, and what runs them. Each runs in a subshell of its own, in this
# tree, with $scratch a scratch folder shared by the stages of one run,
# $jobs the number of processors, and the Debian packages it names
# installed. A stage that needs what this machine does not allow says so
# through unavailable or need_machine; one that needs another stage's output
# builds it itself.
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
# each skip, or of a failure for want of what the machine allows; and how
# long each took, in seconds.
declare -A stage_result stage_reason stage_took

# run_stages NAME...: runs each stage NAME in turn, whatever the outcome of
# the others, each in a subshell where set -e holds, and notes its outcome.
# A stage ended by SIGINT or SIGTERM ends the run with its status.
run_stages() {
    local name status started
    for name in "$@"; do
        echo "==== $name: ${stage_about[$name]}"
        started=$SECONDS
        set +e
        (
            set -e
            running_stage=$name
            "stage_${name//-/_}"
        )
        status=$?
        set -e
        # Ended by Ctrl-C or SIGTERM: so is the run.
        ((status != 130 && status != 143)) || exit "$status"
        stage_took[$name]=$((SECONDS - started))
        if [[ -f $(stage_reason_file "$name") ]]; then
            stage_reason[$name]=$(<"$(stage_reason_file "$name")")
        fi
        if ((status != 0)); then
            stage_result[$name]=failed
            echo "==== $name failed, status $status"
        elif [[ -n ${stage_reason[$name]:-} ]]; then
            stage_result[$name]=skipped
        else
            stage_result[$name]=passed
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
        echo "scripts/check: failed: ${failures[*]}" >&2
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
    CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset dev
    [[ -x build/dev/bench/glyphfall_bench ]] || fail "the dev build left out the tick benchmark"
}

stage no-pty "the dev build's tests where no pseudo-terminal opens: those that need one are skipped with the reason, none fails" \
    "$test_packages" util-linux
stage_no_pty() {
    # As in a build container whose /dev/ptmx opens no terminal.
    need_machine "a mount namespace, to hide /dev/ptmx" unshare --mount true
    dev_configured
    cmake --build --preset dev --parallel "$jobs" >/dev/null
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
    CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset clang
}

stage sanitizers "AddressSanitizer and UndefinedBehaviorSanitizer: build and every test but the soak" \
    "$test_packages"
stage_sanitizers() {
    CMAKE_BUILD_PARALLEL_LEVEL=$jobs cmake --workflow --preset asan
}

stage soak "minutes in a large window that keeps changing size (only when asked: --soak, or named)" \
    "$test_packages"
stage_soak() {
    cmake --preset soak
    cmake --build --preset soak --parallel "$jobs"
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
        xargs -0 -n 1 -P "$jobs" clang-tidy --quiet -p build/dev ||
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
    cmake --preset release >/dev/null && cmake --build --preset release --parallel $jobs >/dev/null &&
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

stage freebsd "every test but the soak in a FreeBSD machine under qemu, where FreeBSD's distribution sets are (scripts/freebsd)"
stage_freebsd() {
    # The sets are read from FREEBSD_DIST, ../shared/freebsd by default, as
    # scripts/freebsd reads them.
    local dist=${FREEBSD_DIST:-../shared/freebsd}
    [[ -f $dist/base.txz && -f $dist/kernel.txz ]] ||
        unavailable "no FreeBSD distribution sets (base.txz, kernel.txz) in $dist: name their folder as FREEBSD_DIST"
    scripts/freebsd
}
