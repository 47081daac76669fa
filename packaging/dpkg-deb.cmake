# Run by cpack on each package it has made: makes the Debian package again
# with dpkg-deb, from the files cpack staged and the control files it put in
# its package, so that the archive is Debian's own: its members have the
# mode 0644 and the time SOURCE_DATE_EPOCH (which timestamp.cmake sets),
# whatever the packager's umask gave cpack's working files, and every file
# in it belongs to root. Other generators' packages are left alone.
find_program(dpkg_deb dpkg-deb REQUIRED)
set(staged "${CPACK_TEMPORARY_DIRECTORY}")
set(root "${CPACK_TOPLEVEL_DIRECTORY}/dpkg-deb")
set(mode_0755 OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(REMOVE_RECURSE "${root}")
  file(MAKE_DIRECTORY "${root}/DEBIAN")
  file(CHMOD "${root}" "${root}/DEBIAN" PERMISSIONS ${mode_0755})
  # The staged files are in folders, beside which cpack keeps its own
  # files; copying keeps their modes.
  file(GLOB entries LIST_DIRECTORIES true "${staged}/*")
  foreach(entry IN LISTS entries)
    if(IS_DIRECTORY "${entry}")
      file(COPY "${entry}" DESTINATION "${root}")
    endif()
  endforeach()
  # Every control file cpack packed, the maintainer scripts executable and
  # the others not, as Debian's policy asks.
  file(GLOB control_archive "${staged}/control.tar.*")
  file(ARCHIVE_EXTRACT INPUT "${control_archive}" DESTINATION "${root}/DEBIAN")
  file(GLOB control_files "${root}/DEBIAN/*")
  foreach(file IN LISTS control_files)
    get_filename_component(name "${file}" NAME)
    if(name MATCHES "^(preinst|postinst|prerm|postrm|config)$")
      file(CHMOD "${file}" PERMISSIONS ${mode_0755})
    else()
      file(CHMOD "${file}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
    endif()
  endforeach()
  # dpkg-deb only lowers later times to SOURCE_DATE_EPOCH; every file gets
  # it, so that an earlier one cannot keep the time it was made at.
  execute_process(
    COMMAND find "${root}" -exec touch --no-dereference "--date=@$ENV{SOURCE_DATE_EPOCH}" {} +
    COMMAND_ERROR_IS_FATAL ANY)
  execute_process(COMMAND "${dpkg_deb}" --root-owner-group --build "${root}" "${package}"
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
endforeach()
