# Cross toolchain for 64-bit Windows with Debian's MinGW-w64 and Wine.
# The libraries come from scripts/windows/toolchain.sh; pass its prefix as
#   -DZELT_WINDOWS_PREFIX=<path>   (or the environment variable of that name).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)

set(_zelt_triplet x86_64-w64-mingw32)
# The -posix variants: the -win32 ones have no std::thread in GCC 12.
set(CMAKE_C_COMPILER /usr/bin/${_zelt_triplet}-gcc-posix)
set(CMAKE_CXX_COMPILER /usr/bin/${_zelt_triplet}-g++-posix)
set(CMAKE_RC_COMPILER /usr/bin/${_zelt_triplet}-windres)
set(CMAKE_AR /usr/bin/${_zelt_triplet}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB /usr/bin/${_zelt_triplet}-gcc-ranlib-posix CACHE FILEPATH "")

# try_compile projects see only the cache, not the command line: forward it.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZELT_WINDOWS_PREFIX)
if(NOT ZELT_WINDOWS_PREFIX AND DEFINED ENV{ZELT_WINDOWS_PREFIX})
  set(ZELT_WINDOWS_PREFIX "$ENV{ZELT_WINDOWS_PREFIX}")
endif()

set(CMAKE_FIND_ROOT_PATH /usr/${_zelt_triplet})
if(ZELT_WINDOWS_PREFIX)
  list(APPEND CMAKE_FIND_ROOT_PATH "${ZELT_WINDOWS_PREFIX}")
  list(APPEND CMAKE_PREFIX_PATH "${ZELT_WINDOWS_PREFIX}")
  # pkg-config must see only the Windows .pc files, never the host's.
  set(ENV{PKG_CONFIG_LIBDIR}
      "${ZELT_WINDOWS_PREFIX}/lib/pkgconfig:${ZELT_WINDOWS_PREFIX}/share/pkgconfig")
  set(ENV{PKG_CONFIG_PATH} "")
  set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Qt's host tools (moc, rcc, uic) are Debian's own 6.4.2 ones.
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")

# Tests (CTest, gtest_discover_tests) run through Wine.
set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/wine)
