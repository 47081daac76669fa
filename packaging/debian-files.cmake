# Run by cpack on the staged files before it packs the Debian package: puts
# what Debian's policy asks for in place of what every install gets. The
# documentation folder holds the copyright file and the Debian changelog,
# compressed, instead of LICENSE and CHANGELOG.md, whose text they carry,
# and the man page is compressed. Other generators' files are left alone.
if(NOT CPACK_GENERATOR STREQUAL "DEB")
  return()
endif()
find_program(gzip gzip REQUIRED)
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}")
set(doc "${root}${CPACK_GLYPHFALL_DOCDIR}")
file(REMOVE "${doc}/LICENSE" "${doc}/CHANGELOG.md")
file(COPY_FILE "${CPACK_GLYPHFALL_COPYRIGHT}" "${doc}/copyright")
set(man_page "${root}${CPACK_GLYPHFALL_MANDIR}/man1/glyphfall.1")
# compress(INPUT OUTPUT): the most compression, without the name and time
# stamp that would make each build's copy differ.
function(compress input output)
  execute_process(COMMAND "${gzip}" -9 -n -c "${input}" OUTPUT_FILE "${output}" COMMAND_ERROR_IS_FATAL ANY)
endfunction()
compress("${CPACK_GLYPHFALL_CHANGELOG}" "${doc}/changelog.gz")
compress("${man_page}" "${man_page}.gz")
file(REMOVE "${man_page}")
# The same modes whatever the umask.
file(CHMOD "${doc}/copyright" "${doc}/changelog.gz" "${man_page}.gz"
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
