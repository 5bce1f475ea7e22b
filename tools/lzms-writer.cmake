# qvlzmswriter: writes Compression API LZMS buffers with wimlib's compressor
# (Debian libwim-dev) and our own framing.
find_package(Threads REQUIRED)
add_library(qvlzmswriter STATIC ${CMAKE_CURRENT_LIST_DIR}/LzmsBufferWriter.cpp)
target_include_directories(qvlzmswriter PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qvlzmswriter PUBLIC qvlzms wim Threads::Threads)
