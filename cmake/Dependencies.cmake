# The outside libraries, each as an imported target PkgConfig::<name>. scripts/setup installs them.

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

foreach(module libprotobuf-c libosip2 gnutls nettle libxml-2.0 expat libcurl libcrypto libudev libpcap libcrypt)
  pkg_check_modules(${module} REQUIRED IMPORTED_TARGET QUIET ${module})
endforeach()

pkg_check_modules(libsrtp2 REQUIRED IMPORTED_TARGET QUIET libsrtp2)  # the other end in tests
pkg_check_modules(libssl REQUIRED IMPORTED_TARGET QUIET libssl)  # the other end in tests
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
include(GoogleTest)

# soname_of(<variable> <module>): the name by which the loader finds the module's library, for one that a
# program loads when it first needs it.
function(soname_of result module)
  list(GET ${module}_LINK_LIBRARIES 0 library)
  execute_process(COMMAND ${CMAKE_OBJDUMP} -p ${library} OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
  if(NOT headers MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "${library} names no soname")
  endif()
  set(${result} ${CMAKE_MATCH_1} PARENT_SCOPE)
endfunction()
