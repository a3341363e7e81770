# ZELT_SANITIZE=ON builds every target (tests included) with ASan + UBSan.
# Every target of the project links zelt_warnings, which brings these along,
# and every executable gets the suppressions of the leaks of the libraries
# we link (LsanSuppressions.cpp), the programs run by the tests included.
add_library(zelt_sanitizers INTERFACE)
if(ZELT_SANITIZE)
  target_compile_options(zelt_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zelt_sanitizers INTERFACE -fsanitize=address,undefined)
  target_sources(zelt_sanitizers INTERFACE
    $<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:${CMAKE_CURRENT_LIST_DIR}/LsanSuppressions.cpp>)
endif()
target_link_libraries(zelt_warnings INTERFACE zelt_sanitizers)
