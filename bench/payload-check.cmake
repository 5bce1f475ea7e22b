# qvpayloadcheckbench: LoadPayload with the payload check against LoadPayload without it.
add_executable(qvpayloadcheckbench ${CMAKE_CURRENT_SOURCE_DIR}/PayloadCheckBench.cpp)
target_link_libraries(qvpayloadcheckbench PRIVATE qvcore_linux)
