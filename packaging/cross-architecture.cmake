# Run by cpack before it packs a build for another Debian architecture: tells
# the dpkg tools it runs, dpkg-shlibdeps among them, which architecture the
# package is for, so that they look among that architecture's libraries.
set(ENV{DEB_HOST_ARCH} "${CPACK_DEBIAN_PACKAGE_ARCHITECTURE}")
