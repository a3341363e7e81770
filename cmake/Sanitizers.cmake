# ZELT_SANITIZE=ON builds every target (tests included) with ASan + UBSan.
# Every target of the project links zelt_warnings, which brings these along.
add_library(zelt_sanitizers INTERFACE)
if(ZELT_SANITIZE)
  target_compile_options(zelt_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(zelt_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
target_link_libraries(zelt_warnings INTERFACE zelt_sanitizers)
