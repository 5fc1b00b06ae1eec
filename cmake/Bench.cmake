# The engine benchmark (Google Benchmark): a tool to run by hand, not a test.
#   cmake --build <dir> --target virelune_bench && <dir>/virelune_bench
# STK's Twang (Debian's libstk-dev) is the peer it measures against, when installed.
add_executable(virelune_bench ${CMAKE_SOURCE_DIR}/bench/EngineBench.cpp)
virelune_use_library(virelune_bench Virelune)
target_link_libraries(virelune_bench PRIVATE benchmark::benchmark virelune_warnings)

find_path(VIRELUNE_STK_INCLUDE_DIR Twang.h PATH_SUFFIXES stk)
find_library(VIRELUNE_STK_LIBRARY NAMES stk)

if(VIRELUNE_STK_INCLUDE_DIR AND VIRELUNE_STK_LIBRARY)
    target_include_directories(virelune_bench SYSTEM PRIVATE ${VIRELUNE_STK_INCLUDE_DIR})
    target_link_libraries(virelune_bench PRIVATE ${VIRELUNE_STK_LIBRARY})
    target_compile_definitions(virelune_bench PRIVATE VIRELUNE_HAVE_STK=1)
else()
    message(STATUS "STK not found (apt-get install libstk-dev): the benchmark runs without its peer")
endif()
