# qvpack: the packager (Linux program). Lays out a bundle, writes the payload
# container, compresses it as a Compression API LZMS buffer and checks built
# installers.
add_executable(qvpack
  ${CMAKE_CURRENT_LIST_DIR}/qvpack.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InspectCommand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BundleLayout.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BundleShape.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PluginImage.cpp
  ${CMAKE_CURRENT_LIST_DIR}/LfsPointer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/MemoryBudget.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ShipVerdict.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PathLengthRule.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ImageFacts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/VersionText.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WindowsNames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ContainerWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PackingOrder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/Compression.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OutputFile.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PeRcdata.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PayloadCheck.cpp
  ${CMAKE_CURRENT_LIST_DIR}/ProgressLine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/CommandLine.cpp)
target_include_directories(qvpack PRIVATE ${CMAKE_SOURCE_DIR})
# qvpack --version: the tool chain's version, which is the project's.
target_compile_definitions(qvpack PRIVATE QV_TOOL_VERSION="${QV_VERSION}")
# Portable code only: the packager links neither the product's flows nor the
# emulation of Windows. qvcontainer holds the loader's own container
# rules, so that what the packager checks is what the installer will accept.
target_link_libraries(qvpack PRIVATE qvlzmswriter qvcontainer qvpe)

# The Linux tests run qvpack itself; building the tests builds it too. Deferred
# to the end of the top directory, where the test target exists.
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _qv_tests_need_qvpack)
function(_qv_tests_need_qvpack)
  if(TARGET qvtests)
    add_dependencies(qvtests qvpack)
  endif()
endfunction()
