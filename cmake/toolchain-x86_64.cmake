# Cross-build for 64-bit Windows with mingw-w64 (posix thread model).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KUVO_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER   ${KUVO_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KUVO_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER  ${KUVO_TRIPLE}-windres)
set(CMAKE_MC_COMPILER  ${KUVO_TRIPLE}-windmc)
set(CMAKE_FIND_ROOT_PATH /usr/${KUVO_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
# Tests run the 64-bit build through Wine's 64-bit loader, which Debian's wine64 package
# keeps off the PATH. The project's own prefix goes with it, so that every run of a built
# program (the test lists that ctest reads, the tests themselves) lands there and never in
# the user's ~/.wine, and without Wine's Mono and Gecko installers should that run create the
# prefix (the overrides of the tests' own environment, in one group: every one is disabled).
# A preset or -D may name the loader and the prefix.
find_program(KUVO_WINE64 NAMES wine64 PATHS /usr/lib/wine /usr/lib/x86_64-linux-gnu/wine /opt/wine-stable/bin
             NO_DEFAULT_PATH)
find_program(KUVO_WINE64 NAMES wine64)
get_filename_component(kuvo_default_prefix "${CMAKE_BINARY_DIR}/../wineprefix" ABSOLUTE)
set(KUVO_WINEPREFIX "${kuvo_default_prefix}" CACHE PATH "The Wine prefix the tests run in")
if(KUVO_WINE64)
  set(CMAKE_CROSSCOMPILING_EMULATOR env "WINEPREFIX=${KUVO_WINEPREFIX}"
      "WINEDLLOVERRIDES=mscoree,mshtml,winemenubuilder.exe=d" ${KUVO_WINE64})
endif()
