set(PAVO_WARNINGS -Wall -Wextra)
if(PAVO_WERROR)
  list(APPEND PAVO_WARNINGS -Werror)
endif()
# The library's own objects also match the signedness of every printf
# argument (GCC only: clang has no such warning yet).
set(PAVO_LIB_WARNINGS $<$<CXX_COMPILER_ID:GNU>:-Wformat-signedness>)
# Flags of the library's own objects: no exceptions or RTTI cross the C ABI.
set(PAVO_LIB_CXX_FLAGS -fno-exceptions -fno-rtti)
