# ZELT_SANITIZE=ON builds every target (tests included) with ASan + UBSan.
add_library(zelt_sanitizers INTERFACE)
if(ZELT_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
