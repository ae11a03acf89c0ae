# A library target per source folder: every .cpp under the folder is built, so
# new files need no edit here.
function(zav_folder_library name folder)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${folder}/*.cpp ${folder}/*.h)
  if(srcs)
    add_library(${name} STATIC ${srcs})
    target_include_directories(${name} PUBLIC ${folder})
  else()
    add_library(${name} INTERFACE)
  endif()
endfunction()

function(zav_link name scope)
  get_target_property(type ${name} TYPE)
  if(type STREQUAL "INTERFACE_LIBRARY")
    target_link_libraries(${name} INTERFACE ${ARGN})
  else()
    target_link_libraries(${name} ${scope} ${ARGN})
  endif()
endfunction()

# A Qt Test executable run by CTest with its own temporary settings and data
# folders (the test sets them up through ZAV_TEST_DIR).
function(zav_add_test name)
  cmake_parse_arguments(T "FBSERVER" "TIMEOUT" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE Qt6::Test zav_testsupport ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_test(NAME ${name} COMMAND ${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT}
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ZAV_BIN_DIR=${ZAV_BIN_DIR};ZAV_SOURCE_DIR=${CMAKE_SOURCE_DIR};ZAV_PYTHON=/usr/bin/python3")
  # A test that starts a Firebird server (FbServer: a port and root folder of
  # its own, so such tests run side by side) is labelled, so they can be run
  # together: ctest -L fbserver.
  if(T_FBSERVER)
    set_tests_properties(${name} PROPERTIES LABELS fbserver)
  endif()
endfunction()

# Every subfolder holding a CMakeLists.txt is added.
function(zav_add_subfolders)
  file(GLOB children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  foreach(child ${children})
    if(IS_DIRECTORY ${child} AND EXISTS ${child}/CMakeLists.txt)
      add_subdirectory(${child})
    endif()
  endforeach()
endfunction()
