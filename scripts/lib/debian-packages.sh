# Sourced by the scripts: makes sure the Debian packages a script needs are
# installed. As root it installs those that are missing with apt-get; any
# other user is told exactly which packages to install and how, and the
# script stops. Elsewhere than on Debian it names the packages and stops.
#   need_debian_packages "what they are for" package...
# shellcheck shell=bash

# Whether the Debian package $1 is installed.
debian_package_installed() {
    dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'
}

need_debian_packages() {
    local purpose=$1
    shift
    if ! command -v dpkg-query >/dev/null 2>&1; then
        echo "$purpose need these Debian packages, or what this system has in their place: $*" >&2
        exit 1
    fi
    local missing=() package
    for package in "$@"; do
        debian_package_installed "$package" || missing+=("$package")
    done
    ((${#missing[@]} == 0)) && return 0
    if [[ $(id -u) -eq 0 ]]; then
        apt-get update
        DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"
        return
    fi
    echo "$purpose need these Debian packages: ${missing[*]}" >&2
    echo "install them as root with: apt-get update && apt-get install --no-install-recommends ${missing[*]}" >&2
    echo "(for example: su -c 'apt-get update && apt-get install --no-install-recommends ${missing[*]}', or with sudo where it is set up)" >&2
    exit 1
}

# The Debian mirror that apt uses here, or Debian's own when it uses none.
debian_mirror() {
    local mirror
    # shellcheck disable=SC2016 # $(SITE) is apt's field, not the shell's
    mirror=$(apt-get indextargets --format '$(SITE)' 'Created-By: Packages' 'Origin: Debian' \
        'Label: Debian' | head -n 1)
    echo "${mirror:-http://deb.debian.org/debian}"
}
