# The payload loading benchmark's measured program; bench/pack-bench runs it
# with the packing benchmark and prints the ratios.
add_executable(qvloadbench ${CMAKE_CURRENT_SOURCE_DIR}/LoadPayloadBench.cpp)
target_link_libraries(qvloadbench PRIVATE qvcore_linux)
