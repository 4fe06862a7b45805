# vlm_add_gtest(NAME name SOURCES files... LIBS libs... [DDS])
# One GoogleTest executable; each test case runs as its own ctest test.
# DDS tests run inside a private network namespace (loopback only, private /dev/shm).
find_package(GTest QUIET)
function(vlm_add_gtest)
  cmake_parse_arguments(T "DDS" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
  target_include_directories(${T_NAME} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/include ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${T_NAME} PRIVATE
    VLM_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VLM_SHARED_DIR="${PROJECT_SOURCE_DIR}/../shared")
  set(props)
  if(T_DDS)
    set_target_properties(${T_NAME} PROPERTIES CROSSCOMPILING_EMULATOR ${PROJECT_SOURCE_DIR}/scripts/netns-run)
    set(props LABELS dds)
  endif()
  include(GoogleTest)
  gtest_discover_tests(${T_NAME} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 300 ${props})
endfunction()
