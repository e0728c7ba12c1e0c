set(PAVO_WARNINGS -Wall -Wextra)
if(PAVO_WERROR)
  list(APPEND PAVO_WARNINGS -Werror)
endif()
# Flags of the library's own objects: no exceptions or RTTI cross the C ABI.
set(PAVO_LIB_CXX_FLAGS -fno-exceptions -fno-rtti)
