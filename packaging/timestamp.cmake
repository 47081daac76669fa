# Read by cpack before it makes the package: the package's time stamps (of
# its archive members and of every file in them) are SOURCE_DATE_EPOCH when
# that is set, and otherwise the date of the changelog's latest entry, so
# that every build of a release makes the same package, bit for bit.
if(NOT DEFINED ENV{SOURCE_DATE_EPOCH})
  execute_process(
    COMMAND dpkg-parsechangelog --file "${CPACK_GLYPHFALL_CHANGELOG}" --show-field Timestamp
    OUTPUT_VARIABLE timestamp OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  set(ENV{SOURCE_DATE_EPOCH} "${timestamp}")
endif()
