# Test and fuzz programs link with lld where it is installed: their links are
# a good part of a build's time, and lld makes each about four times shorter.
# The library and the examples keep the system linker.
option(PAVO_TEST_LLD "Link the test and fuzz programs with lld where it is installed" ON)
set(PAVO_TEST_LINK_OPTIONS "")
find_program(PAVO_LLD_PROGRAM ld.lld)
if(PAVO_TEST_LLD AND PAVO_LLD_PROGRAM)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld PAVO_HAVE_FUSE_LD_LLD)
  if(PAVO_HAVE_FUSE_LD_LLD)
    set(PAVO_TEST_LINK_OPTIONS -fuse-ld=lld)
  endif()
endif()
