# The kinds of target that the tree is made of. A folder's CMakeLists.txt is usually one call of these;
# a target takes all sources in and below its folder, so a new file needs no entry anywhere.

# All that a running system needs: everything but the tests and the benchmarks.
add_custom_target(programs)

# Adds every subfolder that has a CMakeLists.txt.
function(add_folders)
  file(GLOB lists CONFIGURE_DEPENDS */CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    add_subdirectory(${folder})
  endforeach()
endfunction()

# The sources in and below the current folder, less those of subfolders with a CMakeLists.txt of their own.
function(folder_sources result)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS *.c *.cpp)
  file(GLOB_RECURSE lists CMakeLists.txt)
  list(REMOVE_ITEM lists ${CMAKE_CURRENT_SOURCE_DIR}/CMakeLists.txt)
  foreach(list IN LISTS lists)
    cmake_path(GET list PARENT_PATH folder)
    foreach(source IN LISTS sources)
      cmake_path(IS_PREFIX folder ${source} inside)
      if(inside)
        list(REMOVE_ITEM sources ${source})
      endif()
    endforeach()
  endforeach()
  set(${result} ${sources} PARENT_SCOPE)
endfunction()

# What the board runs throws no exceptions.
function(mark_as_product target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions>)
  add_dependencies(programs ${target})
endfunction()

# add_product_library(<name> SHARED|STATIC <libraries>...); a shared one is installed.
function(add_product_library name kind)
  folder_sources(sources)
  add_library(${name} ${kind} ${sources})
  target_link_libraries(${name} PUBLIC ${ARGN})
  mark_as_product(${name})
  if(kind STREQUAL "SHARED")
    install(TARGETS ${name} LIBRARY DESTINATION lib)
  endif()
endfunction()

# Makes the program <name> of the folder's main.cpp and the static library <name>_lib of all the rest,
# so that tests can link it.
function(add_program name)
  folder_sources(sources)
  list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/main.cpp)
  if(sources)
    add_library(${name}_lib STATIC ${sources})
    target_link_libraries(${name}_lib PUBLIC ${ARGN})
  else()
    add_library(${name}_lib INTERFACE)
    target_link_libraries(${name}_lib INTERFACE ${ARGN})
  endif()
  add_executable(${name} main.cpp)
  target_link_libraries(${name} PRIVATE ${name}_lib)
  add_dependencies(programs ${name})
endfunction()

# add_product_program(<name> <libraries>...): add_program, installed to /usr/bin.
function(add_product_program name)
  add_program(${name} ${ARGN})
  mark_as_product(${name})
  get_target_property(type ${name}_lib TYPE)
  if(type STREQUAL "STATIC_LIBRARY")
    mark_as_product(${name}_lib)
  endif()
  install(TARGETS ${name} RUNTIME DESTINATION bin)
endfunction()

# add_tests(<name> [TIMEOUT <seconds>] <libraries>...): the folder's tests as one program. CTest knows each as
# <name>.<Suite>.<Test>. TIMEOUT replaces the presets' limit for folders whose tests wait on the system's own
# timers, which run in real time.
function(add_tests name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "TIMEOUT" "")
  folder_sources(sources)
  add_executable(${name}_test ${sources})
  target_link_libraries(${name}_test PRIVATE ${arg_UNPARSED_ARGUMENTS} test_support)
  set_target_properties(${name}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/testbin)
  set(properties)
  if(arg_TIMEOUT)
    set(properties PROPERTIES TIMEOUT ${arg_TIMEOUT})
  endif()
  gtest_discover_tests(${name}_test TEST_PREFIX ${name}. DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       NO_PRETTY_VALUES ${properties})
endfunction()

# add_benchmark(<name> <libraries>...): the folder's benchmarks as one program, which scripts/bench <name> runs.
function(add_benchmark name)
  folder_sources(sources)
  add_executable(${name}_bench EXCLUDE_FROM_ALL ${sources})
  target_link_libraries(${name}_bench PRIVATE ${ARGN} bench_support)
  set_target_properties(${name}_bench PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/benchbin)
  add_dependencies(benchmarks ${name}_bench)
endfunction()
