# Run by cpack on each package it has made: gives every member of the
# Debian package's ar archive the mode 0644, as dpkg-deb does, in place of
# the one that the packager's umask left on cpack's working files. Other
# generators' packages, such as the source package's tar archives, are no
# ar archives and are left alone.
file(WRITE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" "100644  ")
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  if(NOT package MATCHES "\\.deb$")
    continue()
  endif()
  file(SIZE "${package}" package_size)
  # Each member has a 60-byte header, its mode 8 octal digits 40 bytes in
  # and its size 10 decimal digits 48 bytes in, and its data padded to an
  # even length; the archive opens with the 8 bytes "!<arch>\n".
  set(header 8)
  while(header LESS package_size)
    math(EXPR mode_field "${header} + 40")
    execute_process(
      COMMAND dd "of=${package}" bs=1 "seek=${mode_field}" conv=notrunc status=none
      INPUT_FILE "${CPACK_TOPLEVEL_DIRECTORY}/member-mode" COMMAND_ERROR_IS_FATAL ANY)
    math(EXPR size_field "${header} + 48")
    file(READ "${package}" member_size OFFSET ${size_field} LIMIT 10)
    string(STRIP "${member_size}" member_size)
    math(EXPR header "${header} + 60 + ${member_size} + ${member_size} % 2")
  endwhile()
endforeach()
