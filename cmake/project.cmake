# Small helpers shared by every folder's CMakeLists.txt.

# The manifest resource (common controls 6, DPI-unaware) for GUI programs and test programs.
set(THX_MANIFEST_RC ${CMAKE_SOURCE_DIR}/cmake/manifest.rc)

# thx_add_test(NAME n SOURCES ... [LIBS ...] [SERIAL] [TIMEOUT s])
# One GoogleTest executable, run by CTest under Wine. SERIAL: the test binds a fixed port or
# writes beside the test programs.
function(thx_add_test)
  cmake_parse_arguments(T "SERIAL" "NAME;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${T_NAME} ${T_SOURCES} ${THX_MANIFEST_RC})
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} thx_test_support GTest::gtest_main)
  add_test(NAME ${T_NAME} COMMAND ${T_NAME} --gtest_color=no WORKING_DIRECTORY ${THX_BIN_DIR})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  # Each test has a display, a Wine prefix (registry, temporary folder) and a wineserver
  # (window station, named objects) of its own while it runs: a "desktop" slot. So tests that
  # show windows, take the focus or change registry values run side by side.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT} RESOURCE_GROUPS desktop:1)
  # What the slots do not separate (fixed ports, files beside the test programs) the SERIAL
  # tests share: they take turns among themselves while the others go on, and start first, as
  # their turns add up.
  if(T_SERIAL)
    set_tests_properties(${T_NAME} PROPERTIES RESOURCE_LOCK thx_serial COST 1000)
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

# thx_folder_library(NAME n [LIBS ...]): a static library of every .cpp file of the calling
# folder except program entries (*Main.cpp), with the folder on the include path.
function(thx_folder_library)
  cmake_parse_arguments(L "" "NAME" "LIBS" ${ARGN})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.rc)
  list(FILTER srcs EXCLUDE REGEX "Main\\.cpp$")
  if(srcs)
    add_library(${L_NAME} STATIC ${srcs})
    target_include_directories(${L_NAME} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${L_NAME} PUBLIC ${L_LIBS})
  else()
    add_library(${L_NAME} INTERFACE)
    target_include_directories(${L_NAME} INTERFACE ${CMAKE_CURRENT_SOURCE_DIR})
    target_link_libraries(${L_NAME} INTERFACE ${L_LIBS})
  endif()
endfunction()

# thx_add_subfolders(): every subfolder of the calling folder that has a CMakeLists.txt.
function(thx_add_subfolders)
  file(GLOB subs LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT subs)
  foreach(dir ${subs})
    if(IS_DIRECTORY ${dir} AND EXISTS ${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()
