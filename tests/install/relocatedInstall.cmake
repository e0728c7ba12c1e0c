# Installs the build to a temporary prefix, moves the prefix, and builds and
# runs a small C program against the moved install twice: through the CMake
# package and through pkg-config. Both must find the headers and the library
# in the new place.
#   cmake -DBUILD_DIR=... -DWORK_DIR=... -DC_COMPILER=... -DCONSUMER_FLAGS=... -P relocatedInstall.cmake
# Exits with 77 (a skip) only when pkg-config is missing.
cmake_minimum_required(VERSION 3.25)

find_program(PKG_CONFIG pkg-config)
if(NOT PKG_CONFIG)
  message("SKIPPED: pkg-config is not installed")
  cmake_language(EXIT 77)
endif()

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(first ${WORK_DIR}/first)
set(moved ${WORK_DIR}/moved)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${first})
file(RENAME ${first} ${moved})

file(WRITE ${WORK_DIR}/consumer/main.c [=[
#include <stdio.h>
#include "version/version_library.h"
int main(void) {
    const struct VERSLibraryVersion *v = VERSLibraryVersion_getCoreVersion();
    if (v->major != VERS_CORE_VERSION_MAJOR) {
        return 1;
    }
    printf("%s\n", VERSLibraryVersion_coreVersionToString());
    return 0;
}
]=])
file(WRITE ${WORK_DIR}/consumer/CMakeLists.txt [=[
cmake_minimum_required(VERSION 3.25)
project(consumer C)
find_package(pavocore REQUIRED)
add_executable(consumer main.c)
target_link_libraries(consumer PRIVATE pavocore::pavocore)
]=])

function(expect_within text what)
  string(FIND "${text}" "${moved}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "${what} names no path in ${moved}: ${text}")
  endif()
endfunction()

file(GLOB_RECURSE pc_file ${moved}/pavocore.pc)
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
get_filename_component(lib_dir "${pc_dir}" DIRECTORY)

# Through the CMake package: nothing but the moved prefix is named.
separate_arguments(flags UNIX_COMMAND "${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} -S ${WORK_DIR}/consumer -B ${WORK_DIR}/cmake-build
    -DCMAKE_C_COMPILER=${C_COMPILER} -DCMAKE_PREFIX_PATH=${moved} "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}"
    -DCMAKE_FIND_USE_PACKAGE_REGISTRY=OFF)
file(STRINGS ${WORK_DIR}/cmake-build/CMakeCache.txt package_dir REGEX "^pavocore_DIR:")
expect_within("${package_dir}" "the CMake package found")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/cmake-build)
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${WORK_DIR}/cmake-build/consumer)
if(NOT run_output MATCHES "pavocore")
  message(FATAL_ERROR "the CMake consumer printed: ${run_output}")
endif()

# Through pkg-config, which reads only the moved install's directory.
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_LIBDIR} "${pc_dir}")
run(${PKG_CONFIG} --cflags --libs pavocore)
string(STRIP "${run_output}" pc_flags)
expect_within("${pc_flags}" "pkg-config")
separate_arguments(pc_args UNIX_COMMAND "${pc_flags}")
run(${C_COMPILER} ${flags} ${WORK_DIR}/consumer/main.c -o ${WORK_DIR}/pc-consumer ${pc_args})
run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${lib_dir} ${WORK_DIR}/pc-consumer)
if(NOT run_output MATCHES "pavocore")
  message(FATAL_ERROR "the pkg-config consumer printed: ${run_output}")
endif()
file(REMOVE_RECURSE ${WORK_DIR})
