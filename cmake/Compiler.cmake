# Language levels, warnings, sanitizers and the compiler cache: the same for every target.

set(CMAKE_CXX_STANDARD 20)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_C_STANDARD 11)
set(CMAKE_POSITION_INDEPENDENT_CODE ON)

# Line tables are all that a sanitizer report needs; pass -DDEBUG_LEVEL=2 to see variables in a debugger.
set(DEBUG_LEVEL 1 CACHE STRING "Level of debug information")
foreach(language C CXX)
  set(CMAKE_${language}_FLAGS_DEBUG "-O0 -g${DEBUG_LEVEL}")
  set(CMAKE_${language}_FLAGS_RELEASE "-O2")
endforeach()

include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
add_compile_options(-Wall -Wextra -Werror -Wformat=2 -Wno-missing-field-initializers -pipe)
# g++ 12 reports overlaps and overruns that are not there inside optimised std::string and std::vector code.
add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,GNU>:-Wno-restrict;-Wno-stringop-overflow;-Wno-array-bounds>")
# clang takes a field that is only read through a cast of its record, as in SockAddr, for an unused one.
add_compile_options("$<$<COMPILE_LANG_AND_ID:CXX,Clang>:-Wno-unused-private-field>")

set(SANITIZERS "" CACHE STRING "Value of -fsanitize=, or empty")
if(SANITIZERS)
  add_compile_options(-fsanitize=${SANITIZERS} -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
  add_link_options(-fsanitize=${SANITIZERS})
endif()

find_program(MOLD mold)
if(MOLD AND NOT CMAKE_CROSSCOMPILING)
  add_link_options(-fuse-ld=mold)
endif()

# Relative paths let all checkouts on a machine share one cache.
find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_C_COMPILER_LAUNCHER env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${CCACHE})
  set(CMAKE_CXX_COMPILER_LAUNCHER ${CMAKE_C_COMPILER_LAUNCHER})
endif()

set(CMAKE_RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)
set(CMAKE_LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/lib)
# Programs and libraries find ours beside them, in lib/, in the build tree and installed alike. A build-tree
# path of its own would end in an empty entry, which CMake adds to installed targets so as to find it again
# at install, and which makes the loader try every library in the working directory first.
set(CMAKE_BUILD_WITH_INSTALL_RPATH ON)
set(CMAKE_INSTALL_RPATH "$ORIGIN/../lib")
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
