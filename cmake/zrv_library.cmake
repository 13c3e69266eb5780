# zrv_library: one subsystem of the module, its sources listed by hand and the
# subsystems it may use written down.
#
#   zrv_library(NAME <name>
#               SRCS <sources of the module>
#               [SEAMED_SRCS <sources only the seamed flavour compiles>]
#               [DEPS <subsystems it includes and links>]
#               [TESTS <unit-test sources>]
#               [TEST_HDRS <headers only tests include>]
#               [TEST_ONLY])
#
# Every subsystem is built in two flavours from the same lists:
#   zrv_<name>         plain: what ships in build/lib/xolkrt32.so (hidden
#                      visibility), and what tools and benchmarks link;
#   zrv_<name>_seamed  ZRV_TEST_SEAMS=1: the unit tests and the test module
#                      build/test-lib/xolkrt32.so.
# Each is a static library made of the objects of zrv_<name>[_seamed]_objects,
# so a tool that links one subsystem takes only the objects it needs, while
# the module is linked from the objects themselves.
#
# A TEST_ONLY library (test support) exists in the seamed flavour only and is
# never part of the module.
#
# scripts/check_layering.py reads these calls (NAME, DEPS and the lists) to
# check every include against DEPS, and on Linux the links of the built
# static libraries too; keep each argument a plain list of words.

set(ZRV_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/..)
get_filename_component(ZRV_SOURCE_ROOT ${ZRV_SOURCE_ROOT} ABSOLUTE)

# Settings every target made of the module's code shares.
function(zrv_module_code target)
  target_include_directories(${target} PUBLIC ${ZRV_SOURCE_ROOT}/include ${ZRV_SOURCE_ROOT}/src)
  target_compile_options(${target} PRIVATE ${ZRV_WARNINGS})
  target_compile_definitions(${target} PRIVATE ZRV_INTEGRITY_KEY_HEX="${ZRV_INTEGRITY_KEY}")
  target_link_libraries(${target} PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
endfunction()

function(zrv_library)
  cmake_parse_arguments(PARSE_ARGV 0 ZL "TEST_ONLY" "NAME" "SRCS;SEAMED_SRCS;DEPS;TESTS;TEST_HDRS")
  if(ZL_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zrv_library(${ZL_NAME}): unknown arguments ${ZL_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ZL_NAME)
    message(FATAL_ERROR "zrv_library: NAME is required")
  endif()
  foreach(dep ${ZL_DEPS})
    if(NOT TARGET zrv_${dep}_seamed)
      message(FATAL_ERROR "zrv_library(${ZL_NAME}): DEPS names ${dep}, which is not declared "
                          "before it (subsystems are added bottom-up in src/CMakeLists.txt)")
    endif()
  endforeach()

  set(flavours seamed)
  if(NOT ZL_TEST_ONLY)
    list(PREPEND flavours plain)
  endif()
  foreach(flavour ${flavours})
    if(flavour STREQUAL "plain")
      set(suffix "")
      set(sources ${ZL_SRCS})
    else()
      set(suffix "_seamed")
      set(sources ${ZL_SRCS} ${ZL_SEAMED_SRCS})
    endif()
    set(objects zrv_${ZL_NAME}${suffix}_objects)
    set(library zrv_${ZL_NAME}${suffix})

    add_library(${objects} OBJECT ${sources})
    zrv_module_code(${objects})
    add_library(${library} STATIC $<TARGET_OBJECTS:${objects}>)
    target_include_directories(${library} PUBLIC ${ZRV_SOURCE_ROOT}/include ${ZRV_SOURCE_ROOT}/src)
    target_link_libraries(${library} PUBLIC OpenSSL::Crypto Threads::Threads ${CMAKE_DL_LIBS})
    foreach(dep ${ZL_DEPS})
      target_link_libraries(${library} PUBLIC zrv_${dep}${suffix})
    endforeach()

    if(flavour STREQUAL "plain")
      set_target_properties(${objects} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
    else()
      target_compile_definitions(${objects} PUBLIC ZRV_TEST_SEAMS=1)
      target_compile_definitions(${library} PUBLIC ZRV_TEST_SEAMS=1)
    endif()
  endforeach()

  if(NOT ZL_TEST_ONLY)
    # Folder first, so the module can order its objects by path (a space sorts
    # before "/", as file names sort: crypto before crypto/toolkit).
    file(RELATIVE_PATH folder ${ZRV_SOURCE_ROOT}/src ${CMAKE_CURRENT_SOURCE_DIR})
    set_property(GLOBAL APPEND PROPERTY ZRV_MODULE_LIBRARIES "${folder} ${ZL_NAME}")
  endif()
  foreach(source ${ZL_TESTS} ${ZL_TEST_HDRS})
    get_filename_component(source ${source} ABSOLUTE)
    set_property(GLOBAL APPEND PROPERTY ZRV_UNIT_TEST_SOURCES ${source})
  endforeach()
endfunction()

# The module's subsystems (not test support), ordered by folder path: the
# objects of the module are linked in that order, which keeps the order of
# their static initialisers the same whatever order src/CMakeLists.txt adds
# them in.
function(zrv_module_libraries out)
  get_property(entries GLOBAL PROPERTY ZRV_MODULE_LIBRARIES)
  list(SORT entries)
  set(names)
  foreach(entry ${entries})
    string(REGEX REPLACE "^.* " "" name "${entry}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()
