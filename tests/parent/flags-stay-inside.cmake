# Run by the test inside_another_project once the parent project is
# configured: glyphfall's compiler and linker flags reach glyphfall's own
# code and none of the parent's, and glyphfall sets up neither a package
# nor its tests in the parent's build.
#   cmake -D BUILD_DIR=... -D GLYPHFALL_SOURCE_DIR=... -P flags-stay-inside.cmake
cmake_minimum_required(VERSION 3.25)

file(READ "${BUILD_DIR}/compile_commands.json" commands)
string(JSON count LENGTH "${commands}")
math(EXPR last "${count} - 1")
set(parent_compile "")
set(glyphfall_compile "")
foreach(index RANGE ${last})
  string(JSON file GET "${commands}" ${index} file)
  string(JSON command GET "${commands}" ${index} command)
  if(file MATCHES "/parent\\.cpp$")
    set(parent_compile " ${command} ")
  elseif(file STREQUAL "${GLYPHFALL_SOURCE_DIR}/src/rain.cpp")
    set(glyphfall_compile " ${command} ")
  endif()
endforeach()
if(parent_compile STREQUAL "" OR glyphfall_compile STREQUAL "")
  message(FATAL_ERROR "the compile commands of parent.cpp and rain.cpp are not both listed")
endif()
file(READ "${BUILD_DIR}/CMakeFiles/parent.dir/link.txt" parent_link)
file(READ "${BUILD_DIR}/glyphfall/CMakeFiles/glyphfall.dir/link.txt" glyphfall_link)
set(parent_link " ${parent_link} ")
set(glyphfall_link " ${glyphfall_link} ")

# Fails unless each flag is on glyphfall's line and not on the parent's;
# what names the step the lines are of ("built", "linked").
function(expect_inside glyphfall_line parent_line what)
  foreach(flag IN LISTS ARGN)
    string(FIND "${glyphfall_line}" " ${flag} " at)
    if(at LESS 0)
      message(FATAL_ERROR "glyphfall's own code is not ${what} with ${flag}")
    endif()
    string(FIND "${parent_line}" " ${flag} " at)
    if(NOT at LESS 0)
      message(FATAL_ERROR "the parent project's code is ${what} with glyphfall's ${flag}")
    endif()
  endforeach()
endfunction()
expect_inside("${glyphfall_compile}" "${parent_compile}" built -Wall -Wextra -Wpedantic -Werror
  -fsanitize=address,undefined -fstack-protector-strong -D_FORTIFY_SOURCE=2)
expect_inside("${glyphfall_link}" "${parent_link}" linked -fsanitize=address,undefined -Wl,-z,now)
if(EXISTS "${BUILD_DIR}/CPackConfig.cmake")
  message(FATAL_ERROR "glyphfall sets up the parent project's package")
endif()
if(EXISTS "${BUILD_DIR}/glyphfall/tests")
  message(FATAL_ERROR "glyphfall builds its tests inside the parent project")
endif()
