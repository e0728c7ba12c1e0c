# Link-time optimisation (PAVO_LTO): every object is compiled for the link to
# optimise across modules, which inlines the small table, cursor and
# exclusive-area calls of the data path into their callers (about 7-8 % fewer
# instructions per one-way sample in the commend latency benchmarks). Each
# program linked then pays a whole-program optimisation: the commend
# benchmarks and the shared library link in well under a gigabyte, but some
# large benchmarks take many gigabytes (pres_matching_bench passed 11 GB), so
# a tree with it builds the targets it measures, not all of them, and never
# the test suite.
option(PAVO_LTO "Link-time optimisation of the library and the programs that link it" OFF)
if(NOT PAVO_LTO)
  return()
endif()
if(PAVO_SANITIZE OR PAVO_TSAN)
  message(FATAL_ERROR "PAVO_LTO is for optimised builds, not sanitizer builds")
endif()
include(CheckIPOSupported)
check_ipo_supported(RESULT pavo_lto_supported OUTPUT pavo_lto_output LANGUAGES C CXX)
if(NOT pavo_lto_supported)
  message(FATAL_ERROR "PAVO_LTO: the toolchain cannot optimise at link time: ${pavo_lto_output}")
endif()
set(CMAKE_INTERPROCEDURAL_OPTIMIZATION ON)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # Inlined across modules, the table search's word-wise compares for the
  # larger well-known keys show up beside a caller's smaller key, on branches
  # the key's table never takes (the compare is the table's); GCC then warns
  # of reading past that key at the link.
  add_link_options(-Wno-stringop-overread)
endif()
