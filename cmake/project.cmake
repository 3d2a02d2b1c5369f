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
  if(T_SERIAL OR THX_TESTS_SERIAL)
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

# Delivery values of the crash reports (upload endpoint, account, password, recipient): a file
# outside the repository with Key=Value lines; without it the programs carry empty values.
set(THX_FAULTLINE_DELIVERY "${CMAKE_SOURCE_DIR}/../faultline-delivery.conf" CACHE FILEPATH
    "Key=Value file with HttpServer, HttpAccount, HttpPassword and MailAddr for the crash reports")

# thx_assistant_forms(<var>): makes the crash library's assistant form resources from
# tools/assistantForms.txt; <var> gets the .rc file to add to a target's sources.
function(thx_assistant_forms var)
  set(dir ${CMAKE_BINARY_DIR}/faultline/forms)
  set(rc ${dir}/assistantForms.rc)
  if(NOT TARGET thxAssistantForms)
    add_custom_command(OUTPUT ${rc}
      COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/makeAssistantForms.py --table ${CMAKE_SOURCE_DIR}/tools/assistantForms.txt
              --out-dir ${dir} --rc ${rc}
      DEPENDS ${CMAKE_SOURCE_DIR}/tools/makeAssistantForms.py ${CMAKE_SOURCE_DIR}/tools/formStream.py
              ${CMAKE_SOURCE_DIR}/tools/assistantForms.txt
      COMMENT "assistant forms"
      VERBATIM)
    add_custom_target(thxAssistantForms DEPENDS ${rc})
  endif()
  set_source_files_properties(${rc} PROPERTIES GENERATED TRUE)
  set(${var} ${rc} PARENT_SCOPE)
endfunction()

# thx_faultline_settings(<var> <name> [PROGRAM] [ARGS ...]): makes the crash settings resource
# <name>.bin with its .rc file (path in <var>, to add to a target's sources). PROGRAM writes the
# programs' values with the delivery file; ARGS go to tools/makeFaultlineSettings.py as they are.
function(thx_faultline_settings var name)
  cmake_parse_arguments(F "PROGRAM" "" "ARGS" ${ARGN})
  set(dir ${CMAKE_BINARY_DIR}/faultline)
  set(bin ${dir}/${name}.bin)
  set(rc ${dir}/${name}.rc)
  set(args ${F_ARGS})
  set(deps ${CMAKE_SOURCE_DIR}/tools/makeFaultlineSettings.py ${CMAKE_SOURCE_DIR}/tools/formStream.py
           ${CMAKE_SOURCE_DIR}/crash/flSettingsTable.inc)
  if(F_PROGRAM)
    list(PREPEND args --program --delivery ${THX_FAULTLINE_DELIVERY})
    if(EXISTS ${THX_FAULTLINE_DELIVERY})
      list(APPEND deps ${THX_FAULTLINE_DELIVERY})
    endif()
  endif()
  add_custom_command(OUTPUT ${bin} ${rc}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/makeFaultlineSettings.py --out ${bin} --rc ${rc} ${args}
    DEPENDS ${deps}
    COMMENT "crash settings ${name}"
    VERBATIM)
  set(${var} ${rc} PARENT_SCOPE)
endfunction()
