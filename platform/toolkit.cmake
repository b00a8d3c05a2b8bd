# The run-time layer's own parts: portable text and profile code (built
# everywhere, tested natively) and the Win32 window toolkit.
add_library(zarvik_platform_portable STATIC text_convert.cpp profile.cpp file_layer.cpp)
target_include_directories(zarvik_platform_portable PUBLIC ${PROJECT_SOURCE_DIR})
if(WIN32)
  target_sources(zarvik_platform_portable PRIVATE file_layer_win32.cpp)
else()
  target_sources(zarvik_platform_portable PRIVATE file_layer_posix.cpp)
endif()

if(WIN32)
  add_library(zarvik_toolkit STATIC codepage.cpp controls.cpp toolkit.cpp)
  target_link_libraries(zarvik_toolkit PUBLIC zarvik_platform_portable zarvik_platform_headers
    user32 gdi32 comctl32 advapi32)
endif()
