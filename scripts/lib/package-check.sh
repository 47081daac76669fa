# Sourced by the scripts: checks a glyphfall Debian package made by cpack, by
# its name, its control fields and its contents: the man page and the
# changelog against the version; and lintian, which must report no tag at
# all. Lintian checks the program's hardening and stripping too: it reports
# a program that is not position-independent (hardening-no-pie), has no
# RELRO segment (hardening-no-relro), is not bound at start
# (hardening-no-bindnow), calls no fortified function
# (hardening-no-fortify-functions), is not stripped
# (unstripped-binary-or-object) or keeps its .comment section
# (binary-has-unneeded-section). Stops the script with fail
# (scripts/lib/common.sh) on the first fault.
#   check_package PACKAGE ARCHITECTURE SCRATCH
# ARCHITECTURE is the Debian architecture the package must be for; SCRATCH
# an empty folder to unpack it in.
# shellcheck shell=bash

check_package() {
    local package=$1 wanted_architecture=$2 scratch=$3
    dpkg-deb --info "$package"
    local version architecture depends
    version=$(dpkg-deb --field "$package" Version)
    architecture=$(dpkg-deb --field "$package" Architecture)
    [[ $package == "$(dirname "$package")/glyphfall_${version}_${architecture}.deb" ]] ||
        fail "$package is not named for version $version and architecture $architecture"
    [[ $architecture == "$wanted_architecture" ]] ||
        fail "the package is for $architecture, not for $wanted_architecture"
    # What dpkg-shlibdeps finds for the C library of the package's own
    # architecture, not a cross-compiler's copy of it.
    depends=$(dpkg-deb --field "$package" Depends)
    grep -Eq '(^|, )libc6 \(>= [0-9.]+\)(,|$)' <<<"$depends" ||
        fail "the package does not depend on the C library (libc6): Depends: $depends"
    local contents file
    contents=$(dpkg-deb --contents "$package")
    for file in usr/bin/glyphfall usr/share/man/man1/glyphfall.1.gz usr/share/doc/glyphfall/copyright \
        usr/share/doc/glyphfall/changelog.gz; do
        grep -q " \./$file\$" <<<"$contents" || fail "the package lacks /$file"
    done
    # Their text is in the copyright file and the changelog, and the man page
    # is compressed.
    for file in usr/share/doc/glyphfall/LICENSE usr/share/doc/glyphfall/CHANGELOG.md \
        usr/share/man/man1/glyphfall.1; do
        grep -q " \./$file\$" <<<"$contents" && fail "the package holds /$file"
    done

    local unpacked=$scratch/package
    dpkg-deb --extract "$package" "$unpacked"
    local man_page warnings changelog_version
    man_page=$(zcat "$unpacked/usr/share/man/man1/glyphfall.1.gz")
    grep -q "^\.TH GLYPHFALL 1 .* \"glyphfall $version\"" <<<"$man_page" ||
        fail "the man page does not name version $version"
    warnings=$(groff -man -ww -z <<<"$man_page" 2>&1)
    [[ -z $warnings ]] || fail "groff finds fault with the man page: $warnings"
    changelog_version=$(dpkg-parsechangelog --file "$unpacked/usr/share/doc/glyphfall/changelog.gz" \
        --show-field Version)
    [[ $changelog_version == "$version" ]] ||
        fail "the changelog's latest entry is $changelog_version, the package $version"
    local release_date
    release_date=$(date -u -d "$(dpkg-parsechangelog --file "$unpacked/usr/share/doc/glyphfall/changelog.gz" \
        --show-field Date)" +%F)
    grep -q "^\.TH GLYPHFALL 1 $release_date " <<<"$man_page" ||
        fail "the man page is not dated $release_date, the day of the changelog's latest entry"
    # Built for this machine, the package depends on what dpkg-shlibdeps
    # gives here: this release's C library, whose version differs between
    # Debian's releases.
    if [[ $wanted_architecture == "$(dpkg --print-architecture)" ]]; then
        local shlibdeps
        mkdir -p "$scratch/shlibdeps/debian"
        touch "$scratch/shlibdeps/debian/control"
        shlibdeps=$(cd "$scratch/shlibdeps" && dpkg-shlibdeps -O "$unpacked/usr/bin/glyphfall" 2>/dev/null) ||
            fail "dpkg-shlibdeps cannot read the package's program"
        [[ "shlibs:Depends=$depends" == "$shlibdeps" ]] ||
            fail "the package depends on $depends, dpkg-shlibdeps here on ${shlibdeps#shlibs:Depends=}"
    fi

    echo "== lintian"
    local tags
    if ! tags=$(lintian --display-info --pedantic --fail-on error,warning,info,pedantic "$package" \
        2>"$scratch/lintian.log") || [[ -n $tags ]]; then
        cat "$scratch/lintian.log" >&2
        fail "lintian finds fault with the package:
$tags"
    fi
}
