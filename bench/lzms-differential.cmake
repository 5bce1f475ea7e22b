# lzms_differential: the long run of our LZMS decoder against wimlib
# (large inputs, every block size class, levels 1..100). Meant for Release
# builds; it prints what it covered and fails on any mismatch.
find_package(Threads REQUIRED)
add_executable(lzms_differential ${CMAKE_SOURCE_DIR}/tests/lzms/Differential.cpp)
target_include_directories(lzms_differential PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(lzms_differential PRIVATE qvlzms qvlzmswriter Threads::Threads)
