set(CMAKE_SYSTEM_PROCESSOR x86)
set(ZARVIK_MINGW_TRIPLE i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
# 32-bit code cannot run on these machines: built and checked, never run.
