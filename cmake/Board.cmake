# The build for the board's processor (cmake/PowerPC.cmake): the wire layouts and the libraries that need
# no library but the standard one and Boost's headers, with their tests. Those run under qemu-ppc, each in
# a sandbox of the host's build, so that they give the very bytes that they give on a PC.
#
# Left out, for Debian 12 builds no library for this processor: qcrypt, which needs libcrypto; proto's own
# code, which needs protobuf-c (its layouts are all here); qsf and the libraries on it, which need
# libplatform, whose board form calls libudev and whose PC form shares 64-bit atomics between the programs
# of a sandbox, which this processor has no lock-free form of.
include(cmake/Compiler.cmake)
include(cmake/Targets.cmake)
find_package(Threads REQUIRED)

# Boost.Endian is headers alone, the same for every processor. The cross compiler is shown the host's copy
# of Boost and nothing else of the host's /usr/include.
set(board_include ${PROJECT_BINARY_DIR}/board_include)
file(MAKE_DIRECTORY ${board_include})
file(CREATE_LINK /usr/include/boost ${board_include}/boost SYMBOLIC)
include_directories(SYSTEM ${board_include})

# GoogleTest from the sources that libgtest-dev ships.
set(INSTALL_GTEST OFF)
add_subdirectory(/usr/src/googletest ${PROJECT_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
include(GoogleTest)

set(BOARD_SANDBOX ${PROJECT_SOURCE_DIR}/build/test/bin/sandbox
    CACHE FILEPATH "The sandbox program of the host's build, in which each test runs")
set(CMAKE_CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/cmake/board-test ${BOARD_SANDBOX} ${BOARD_SYSROOT})

enable_testing()
foreach(folder lib/wire lib/qsockaddr lib/qcodec host/launcher tests/support
               tests/lib/wire tests/lib/qsockaddr tests/lib/qcodec tests/proto)
  add_subdirectory(${folder})
endforeach()
