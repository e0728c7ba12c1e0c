# The table of log message templates that the log macros check their
# arguments against (pavo/logFormats.hpp), generated from the definitions in
# the library's sources. The stamp is the rule's output: the header is
# rewritten only when a template changes, so other edits rebuild nothing.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(PAVO_GENERATED_DIR ${PROJECT_BINARY_DIR}/generated)
file(GLOB_RECURSE pavo_template_sources CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.cpp ${PROJECT_SOURCE_DIR}/src/*.c ${PROJECT_SOURCE_DIR}/src/*.h
    ${PROJECT_SOURCE_DIR}/src/*.hpp)
# Made at configure time as well, so that tools reading the sources (clang-tidy
# on the internal tier) find it before the first build.
execute_process(COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/cmake/logFormats.py
    ${PAVO_GENERATED_DIR}/pavo/logFormats.hpp ${PROJECT_SOURCE_DIR}/src
    RESULT_VARIABLE pavo_log_formats_rc)
if(NOT pavo_log_formats_rc EQUAL 0)
  message(FATAL_ERROR "the table of log message formats could not be generated")
endif()
add_custom_command(
    OUTPUT ${PAVO_GENERATED_DIR}/logFormats.stamp
    BYPRODUCTS ${PAVO_GENERATED_DIR}/pavo/logFormats.hpp
    COMMAND Python3::Interpreter ${PROJECT_SOURCE_DIR}/cmake/logFormats.py
        ${PAVO_GENERATED_DIR}/pavo/logFormats.hpp ${PROJECT_SOURCE_DIR}/src
    COMMAND ${CMAKE_COMMAND} -E touch ${PAVO_GENERATED_DIR}/logFormats.stamp
    DEPENDS ${PROJECT_SOURCE_DIR}/cmake/logFormats.py ${pavo_template_sources}
    COMMENT "Generating the table of log message formats"
    VERBATIM)
add_custom_target(pavo_log_formats DEPENDS ${PAVO_GENERATED_DIR}/logFormats.stamp)
