# lzms_decode_bench: our LZMS decoder against wimlib's decompressor.
add_executable(lzms_decode_bench ${CMAKE_CURRENT_LIST_DIR}/LzmsDecodeBench.cpp)
target_link_libraries(lzms_decode_bench PRIVATE qvlzms qvlzmswriter)
