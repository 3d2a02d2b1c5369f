# Small helpers shared by every folder's CMakeLists.txt.

# The manifest resource (common controls 6, DPI-unaware) for GUI programs and test programs.
set(THX_MANIFEST_RC ${CMAKE_SOURCE_DIR}/cmake/manifest.rc)

# thx_add_test(NAME n SOURCES ... [LIBS ...] [SERIAL] [TIMEOUT s])
# One GoogleTest executable, run by CTest under Wine.
function(thx_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${THX_MANIFEST_RC})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} thx_test_support GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no WORKING_DIRECTORY ${THX_BIN_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RUN_SERIAL TRUE)
  endif()
endfunction()

# thx_add_test_dir(LIBS ...): every *Test.cpp file of the calling folder becomes one test program.
function(thx_add_test_dir)
  cmake_parse_arguments(T "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*Test.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    thx_add_test(NAME ${name} SOURCES ${src} LIBS ${T_LIBS})
  endforeach()
endfunction()
