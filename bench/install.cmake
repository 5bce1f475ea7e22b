# The install benchmark's measured program; bench/install-bench runs it and prints the ratios.
add_executable(qvinstallbench ${CMAKE_CURRENT_SOURCE_DIR}/InstallBench.cpp)
target_link_libraries(qvinstallbench PRIVATE qvcore_linux)
