# Profile-guided optimisation (GCC), the two halves of scripts/pgo-build:
# PAVO_PGO=generate builds every object instrumented, each program that runs
# then adds its counts to the profile in PAVO_PGO_PROFILE_DIR (threads add
# them atomically); PAVO_PGO=use builds from that profile. Code the training
# never reached is optimised as without one (-fprofile-partial-training), not
# for size as never executed. Both halves must build the same sources in the
# same build tree: a profile is found by its object's path. A source changed
# since the training no longer matches its profile, which GCC stops at (its
# coverage-mismatch error): scripts/pgo-build again then.
set(PAVO_PGO "" CACHE STRING "Profile-guided build: empty (none), generate or use")
set_property(CACHE PAVO_PGO PROPERTY STRINGS "" generate use)
set(PAVO_PGO_PROFILE_DIR "${CMAKE_BINARY_DIR}/pgo-profile" CACHE PATH
    "Where PAVO_PGO=generate programs write their profile and PAVO_PGO=use reads it")
if(PAVO_PGO STREQUAL "")
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU" OR NOT CMAKE_C_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "PAVO_PGO needs GCC")
endif()
if(PAVO_SANITIZE OR PAVO_TSAN)
  message(FATAL_ERROR "PAVO_PGO is for optimised builds, not sanitizer builds")
endif()
if(PAVO_PGO STREQUAL "generate")
  add_compile_options(-fprofile-generate -fprofile-update=atomic
      "-fprofile-dir=${PAVO_PGO_PROFILE_DIR}")
  add_link_options(-fprofile-generate)
elseif(PAVO_PGO STREQUAL "use")
  # Programs the training does not run (most benchmarks and examples, the
  # tests) have no profile and are built as usual, which GCC would warn of
  # for each of their objects; the library's own objects keep the warning
  # (PAVO_LIB_WARNINGS), as every one of them must have been profiled.
  add_compile_options(-fprofile-use -fprofile-partial-training
      "-fprofile-dir=${PAVO_PGO_PROFILE_DIR}" -Wno-missing-profile)
  list(APPEND PAVO_LIB_WARNINGS -Wmissing-profile)
else()
  message(FATAL_ERROR "PAVO_PGO is empty, generate or use, not '${PAVO_PGO}'")
endif()
