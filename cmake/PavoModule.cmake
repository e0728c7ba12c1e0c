# pavo_module(<name> [DEPS <module>...] [LIBS <library>...])
# Makes the OBJECT target <name> from every source below src/<name>, and the
# INTERFACE target <name>_headers with its public headers. A module sees only
# its own headers and those of the modules it names in DEPS.
set_property(GLOBAL PROPERTY PAVO_BUILT_MODULES "")

# pavo_header_module(<name> [DEPS <target>...])
# A header-only target below the modules that name it in DEPS: the C++ headers
# of src/<name>/internal/, never installed, with the same <name>,
# <name>_headers and <name>_lib names a module has, so DEPS treat it alike.
function(pavo_header_module name)
  cmake_parse_arguments(PM "" "" "DEPS" ${ARGN})
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE
      $<BUILD_INTERFACE:${CMAKE_CURRENT_SOURCE_DIR}/internal>)
  foreach(d IN LISTS PM_DEPS)
    target_link_libraries(${name}_headers INTERFACE ${d}_headers)
  endforeach()
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE ${name}_headers)
  add_library(${name}_lib INTERFACE)
  target_link_libraries(${name}_lib INTERFACE ${name}_headers)
endfunction()

# pavo_unity_groups(<target> <include base> <option> <batch size>)
# Groups the target's sources for CMake's unity build: cmake/unityGroups.py
# forms the batches (sources of one folder first) and never puts together two
# sources that (with the headers they include from beside them or from the
# include base) declare a name alike at file scope, define a macro alike or
# differ in their using-directives at file scope. <option> is passed to the
# script ("--tests": sources without test cases stay on their own).
function(pavo_unity_groups target base option batch)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(dir ${target} SOURCE_DIR)
  set(abs "")
  foreach(src IN LISTS srcs)
    if(NOT IS_ABSOLUTE "${src}")
      set(src "${dir}/${src}")
    endif()
    get_filename_component(src "${src}" ABSOLUTE)
    list(APPEND abs "${src}")
  endforeach()
  execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/unityGroups.py
      ${option} ${batch} ${base} ${abs}
      OUTPUT_VARIABLE lines RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake/unityGroups.py failed for ${target}")
  endif()
  string(REPLACE "\n" ";" lines "${lines}")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([0-9]+) (.+)$")
      set_property(SOURCE "${CMAKE_MATCH_2}" TARGET_DIRECTORY ${target}
          PROPERTY UNITY_GROUP "${target}_${CMAKE_MATCH_1}")
    endif()
  endforeach()
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE GROUP)
  # GCC holds a type in an anonymous namespace of a source against the types
  # that use it once the source is included in a batch's object, as it would
  # in a header; in a source of its own it is sound.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wno-subobject-linkage>)
  endif()
  # The batches are formed when CMake runs: a source given a name at file
  # scope that another of its batch has fails to compile until CMake runs
  # again (cmake -B <build dir>) or the name changes.
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
      ${PROJECT_SOURCE_DIR}/cmake/unityGroups.py)
endfunction()

function(pavo_module name)
  cmake_parse_arguments(PM "" "" "DEPS;LIBS" ${ARGN})
  set(dir ${CMAKE_CURRENT_SOURCE_DIR})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.c)
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// module ${name} has no sources yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name}_headers INTERFACE)
  target_include_directories(${name}_headers INTERFACE
      $<BUILD_INTERFACE:${dir}/include> $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/pavocore>)
  # The internal tier: C++-only headers for the modules above, never installed.
  if(EXISTS ${dir}/internal)
    target_include_directories(${name}_headers INTERFACE $<BUILD_INTERFACE:${dir}/internal>)
  endif()
  foreach(d IN LISTS PM_DEPS)
    target_link_libraries(${name}_headers INTERFACE ${d}_headers)
  endforeach()

  add_library(${name} OBJECT ${srcs})
  if(PAVO_LIB_UNITY)
    pavo_unity_groups(${name} ${dir} "" ${PAVO_LIB_UNITY_BATCH})
  endif()
  # The public headers this module sees: its own and those of the modules
  # below it. (The internal tier's headers gain nothing more there.)
  file(GLOB public CONFIGURE_DEPENDS ${dir}/include/*/*.h)
  foreach(d IN LISTS PM_DEPS)
    get_property(below GLOBAL PROPERTY PAVO_VISIBLE_HEADERS_${d})
    list(APPEND public ${below})
  endforeach()
  list(REMOVE_DUPLICATES public)
  set_property(GLOBAL PROPERTY PAVO_VISIBLE_HEADERS_${name} ${public})
  # A module of fewer sources than a batch compiles faster without the
  # precompiled header than the header takes to compile (their few sources
  # read few headers).
  list(LENGTH srcs nsrcs)
  if(PAVO_LIB_PCH AND public AND nsrcs GREATER_EQUAL PAVO_LIB_PCH_MIN_SOURCES)
    target_precompile_headers(${name} PRIVATE ${PAVO_LIB_PCH_CXX} ${public})
  endif()
  target_link_libraries(${name} PUBLIC ${name}_headers ${PM_LIBS} Threads::Threads)
  foreach(d IN LISTS PM_DEPS)
    target_link_libraries(${name} PUBLIC ${d})
  endforeach()
  # Private headers live beside their sources.
  target_include_directories(${name} PRIVATE ${dir})
  target_compile_definitions(${name} PRIVATE PAVO_BUILDING_LIBRARY=1 _GNU_SOURCE=1)
  # The library's template log calls are checked against the generated formats.
  add_dependencies(${name} pavo_log_formats)
  target_compile_options(${name} PRIVATE ${PAVO_WARNINGS} ${PAVO_LIB_WARNINGS}
      $<$<COMPILE_LANGUAGE:CXX>:${PAVO_LIB_CXX_FLAGS}>)
  if(PAVO_LOG_FORMAT_CHECK)
    target_compile_options(${name} PRIVATE
        "$<$<COMPILE_LANGUAGE:CXX>:SHELL:-include pavo/logFormatCheck.hpp>")
  endif()
  set_target_properties(${name} PROPERTIES CXX_VISIBILITY_PRESET hidden
      C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # The module's objects and those below it, for unit tests: a broken module
  # breaks only the tests of the modules above it.
  add_library(${name}_lib STATIC $<TARGET_OBJECTS:${name}>)
  target_link_libraries(${name}_lib PUBLIC ${name}_headers ${PM_LIBS} Threads::Threads)
  foreach(d IN LISTS PM_DEPS)
    target_link_libraries(${name}_lib PUBLIC ${d}_lib)
  endforeach()
  if(EXISTS ${dir}/include)
    install(DIRECTORY ${dir}/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/pavocore)
  endif()
  set_property(GLOBAL APPEND PROPERTY PAVO_BUILT_MODULES ${name})
endfunction()

# Builds libpavocore.so and the static archive of the same objects that the
# unit tests link, and installs them with their package files.
function(pavo_finish_library)
  get_property(mods GLOBAL PROPERTY PAVO_BUILT_MODULES)
  add_library(pavocore SHARED)
  add_library(pavocore_static STATIC)
  foreach(m IN LISTS mods)
    target_link_libraries(pavocore PRIVATE ${m})
    target_link_libraries(pavocore_static PUBLIC ${m})
    target_link_libraries(pavocore PUBLIC $<BUILD_INTERFACE:${m}_headers>)
  endforeach()
  # The library's own calls to its exported functions bind inside it at link
  # time: a direct call, not a jump through the PLT and its GOT slot (some
  # four thousand of them), on every path a sample takes. Exported data keep
  # their default binding, so a program's copy of a constant stays the one
  # the library reads.
  target_link_options(pavocore PRIVATE -Wl,--no-undefined -Wl,-Bsymbolic-functions)
  target_include_directories(pavocore INTERFACE
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/pavocore>)
  set_target_properties(pavocore PROPERTIES VERSION ${PROJECT_VERSION} SOVERSION 7)

  install(TARGETS pavocore EXPORT pavocoreTargets
      LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
  install(EXPORT pavocoreTargets NAMESPACE pavocore::
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pavocore)
  include(CMakePackageConfigHelpers)
  file(WRITE ${CMAKE_BINARY_DIR}/pavocoreConfig.cmake.in
      "@PACKAGE_INIT@\ninclude(\"\${CMAKE_CURRENT_LIST_DIR}/pavocoreTargets.cmake\")\n")
  configure_package_config_file(${CMAKE_BINARY_DIR}/pavocoreConfig.cmake.in
      ${CMAKE_BINARY_DIR}/pavocoreConfig.cmake
      INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pavocore)
  write_basic_package_version_file(${CMAKE_BINARY_DIR}/pavocoreConfigVersion.cmake
      COMPATIBILITY SameMajorVersion)
  install(FILES ${CMAKE_BINARY_DIR}/pavocoreConfig.cmake
      ${CMAKE_BINARY_DIR}/pavocoreConfigVersion.cmake
      DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/pavocore)
  # The prefix is found from the file's own place, so that an install moved
  # elsewhere (or made with cmake --install --prefix) still serves its users.
  if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
    set(PAVO_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  else()
    file(RELATIVE_PATH up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
    string(REGEX REPLACE "/$" "" up "${up}")
    set(PAVO_PC_PREFIX "\${pcfiledir}/${up}")
  endif()
  configure_file(${PROJECT_SOURCE_DIR}/cmake/pavocore.pc.in ${CMAKE_BINARY_DIR}/pavocore.pc @ONLY)
  install(FILES ${CMAKE_BINARY_DIR}/pavocore.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endfunction()
