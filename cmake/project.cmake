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
  # (window station, named objects) of its own while it runs: a slot, which scripts/wine-run
  # takes. So tests that show windows, take the focus or change registry values run side by side.
  set_tests_properties(${T_NAME} PROPERTIES TIMEOUT ${T_TIMEOUT})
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
           ${CMAKE_SOURCE_DIR}/crash/base/flSettingsTable.inc)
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

# The crash dialog's button pictures ("fli..." bitmaps from the packaged artwork) as a resource
# script for the calling folder's programs.
function(thx_faultline_pictures var)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/faultlinePictures)
  set(rc ${dir}/faultlinePictures.rc)
  add_custom_command(OUTPUT ${rc}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/makeIcons.py --program faultline --out ${dir} --rc ${rc}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/makeIcons.py
    COMMENT "crash dialog pictures"
    VERBATIM)
  set(${var} ${rc} PARENT_SCOPE)
endfunction()

# The packed map writer for the build machine: the debug information reader's own writer, built
# with the host compiler (it makes no Windows calls).
set(THX_PACKED_MAP_WRITER ${CMAKE_BINARY_DIR}/host/packedMapWriter)
set(THX_PACKED_MAP_SOURCES ${CMAKE_SOURCE_DIR}/tools/packedMapWriter.cpp ${CMAKE_SOURCE_DIR}/crash/report/zetMapFilePack.cpp
    ${CMAKE_SOURCE_DIR}/core/zetZip.cpp ${CMAKE_SOURCE_DIR}/core/zetCrypt.cpp)
add_custom_command(OUTPUT ${THX_PACKED_MAP_WRITER}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/host
  COMMAND g++ -std=c++20 -O2 -I${CMAKE_SOURCE_DIR}/core -I${CMAKE_SOURCE_DIR}/crash/report ${THX_PACKED_MAP_SOURCES}
          -lz -o ${THX_PACKED_MAP_WRITER}
  DEPENDS ${THX_PACKED_MAP_SOURCES} ${CMAKE_SOURCE_DIR}/crash/report/zetMapFile.h ${CMAKE_SOURCE_DIR}/core/zetZip.h
          ${CMAKE_SOURCE_DIR}/core/zetZipIntern.h ${CMAKE_SOURCE_DIR}/core/zetCrypt.h
  COMMENT "packed map writer (build machine)")
add_custom_target(packedMapWriter DEPENDS ${THX_PACKED_MAP_WRITER})

# thx_packed_map(<target>): the program links twice. The first link (same sources, libraries and
# options) gives the line table and symbols to tools/packedMap.py, whose packed map the second
# link embeds as resource "ZET"/"EXCEPT"; the build fails unless code and read-only data of both
# links are byte-identical. Call it in the target's own folder after its sources are complete.
function(thx_packed_map target)
  get_target_property(srcs ${target} SOURCES)
  get_target_property(libs ${target} LINK_LIBRARIES)
  get_target_property(opts ${target} LINK_OPTIONS)
  get_target_property(win32 ${target} WIN32_EXECUTABLE)
  set(first ${target}_firstLink)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/firstLink)
  add_executable(${first} EXCLUDE_FROM_ALL ${srcs})
  set_target_properties(${first} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${dir} OUTPUT_NAME ${target})
  if(win32)
    set_target_properties(${first} PROPERTIES WIN32_EXECUTABLE ON)
  endif()
  if(libs)
    target_link_libraries(${first} PRIVATE ${libs})
  endif()
  if(opts)
    target_link_options(${first} PRIVATE ${opts})
  endif()
  set(zet ${dir}/${target}.zet)
  set(rc ${CMAKE_CURRENT_BINARY_DIR}/${target}Map.rc)
  add_custom_command(OUTPUT ${zet} ${rc}
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/packedMap.py make --image $<TARGET_FILE:${first}>
            --objdump ${CMAKE_OBJDUMP} --nm ${CMAKE_NM} --writer ${THX_PACKED_MAP_WRITER} --out ${zet} --rc ${rc}
    DEPENDS ${first} packedMapWriter ${THX_PACKED_MAP_WRITER} ${CMAKE_SOURCE_DIR}/tools/packedMap.py
    COMMENT "packed map of ${target}")
  target_sources(${target} PRIVATE ${rc})
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${zet})
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND python3 ${CMAKE_SOURCE_DIR}/tools/packedMap.py compare --objdump ${CMAKE_OBJDUMP}
            $<TARGET_FILE:${first}> $<TARGET_FILE:${target}>)
endfunction()

# thx_trace_export(<target>): the program exports zetTraceProcess (undecorated on i686 too), so
# that another process can ask it for a report of all its threads.
function(thx_trace_export target)
  if(THX_64)
    target_link_options(${target} PRIVATE -Wl,--require-defined=zetTraceProcess)
  else()
    target_link_options(${target} PRIVATE -Wl,--require-defined=_zetTraceProcess@4 -Wl,--kill-at)
  endif()
endfunction()
