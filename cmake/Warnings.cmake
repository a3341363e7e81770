# Warnings as an INTERFACE target, linked PRIVATE by every project target.
add_library(zelt_warnings INTERFACE)
target_compile_options(zelt_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor -Wcast-align
  -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough
  $<$<COMPILE_LANGUAGE:CXX>:-Wold-style-cast>)
option(ZELT_WERROR "Treat warnings as errors" ON)
if(ZELT_WERROR)
  target_compile_options(zelt_warnings INTERFACE -Werror)
endif()
