set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZARVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# Tests run through Wine where this kernel runs 32-bit code (scripts/test.sh
# finds out); the 64-bit loader hands them to the 32-bit one.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/../scripts/wine-run.sh)
