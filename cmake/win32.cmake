# Pieces of the 32-bit Windows cross build (CMAKE_SYSTEM_NAME Windows), for
# the MSVC C++ ABI (cmake/toolchain-clang-msvc-i686.cmake): the ABI that the
# DLL's callers, built with Microsoft's compiler, throw, catch and cast in.
if(NOT CMAKE_CXX_SIMULATE_ID STREQUAL "MSVC")
  message(FATAL_ERROR "The Windows build is for the MSVC C++ ABI: configure with "
    "-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-clang-msvc-i686.cmake (make win32)")
endif()

# Windows headers without min/max macros, and the import libraries of the
# system DLLs where every link finds them.
add_compile_definitions(NOMINMAX)
add_link_options(LINKER:/libpath:${ZRV_WIN32_DEPS}/msvc-libs)
# lld-link, like MSVC's linker, searches every library again for what is
# still undefined, so a group that is rescanned needs no wrapping.
set(CMAKE_CXX_LINK_GROUP_USING_RESCAN_SUPPORTED TRUE)
set(CMAKE_CXX_LINK_GROUP_USING_RESCAN "" "")

# ctest runs every Windows program under Wine, each in a fresh WINEPREFIX
# copied from one pristine prefix in the build tree.
set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_COMMAND} -E env ZRV_WINE_TEMPLATE=${CMAKE_BINARY_DIR}/wine-template
    ${CMAKE_SOURCE_DIR}/scripts/wine-run.sh)

# The sealing and image tools (and the tests' certificate maker) run on the
# build machine: a native build of this same source tree that makes only
# them, imported here under their own names.
include(ExternalProject)
function(zrv_import_host_tools)
  set(host_dir ${CMAKE_BINARY_DIR}/host-tools)
  ExternalProject_Add(zrv_host_tools
    SOURCE_DIR ${CMAKE_SOURCE_DIR}
    BINARY_DIR ${host_dir}
    CMAKE_ARGS -DZRV_HOST_TOOLS_ONLY=ON -DCMAKE_BUILD_TYPE=Release
               -DZRV_INTEGRITY_KEY=${ZRV_INTEGRITY_KEY} -DZRV_WERROR=${ZRV_WERROR}
    BUILD_ALWAYS ON
    INSTALL_COMMAND ""
    BUILD_BYPRODUCTS ${host_dir}/bin/zrvseal ${host_dir}/bin/zrvmkimages ${host_dir}/bin/zrvtestcert)
  foreach(tool zrvseal zrvmkimages zrvtestcert)
    add_executable(${tool} IMPORTED GLOBAL)
    set_target_properties(${tool} PROPERTIES IMPORTED_LOCATION ${host_dir}/bin/${tool})
    add_dependencies(${tool} zrv_host_tools)
  endforeach()
endfunction()

# A module DLL: the one export of the .def file at ordinal 1, section data at 4096-byte file offsets and no symbol table (so that
# zrvseal can place the integrity record after the last section); the DLL as
# RUNTIME output in runtime_dir, its import library
# as ARCHIVE output in archive_dir.
function(zrv_module_dll target runtime_dir archive_dir)
  target_sources(${target} PRIVATE ${CMAKE_SOURCE_DIR}/src/module/xolkrt32.def)
  # lld-link writes no symbol table without /debug (the toolchain's
  # /debug:none).
  target_link_options(${target} PRIVATE LINKER:/filealign:4096)
  set_target_properties(${target} PROPERTIES PREFIX "" IMPORT_PREFIX "" OUTPUT_NAME xolkrt32
    RUNTIME_OUTPUT_DIRECTORY ${runtime_dir} ARCHIVE_OUTPUT_DIRECTORY ${archive_dir})
endfunction()

# Every program and DLL of the MSVC-ABI build links the start-up code and
# libc++ through the toolchain's standard libraries, which CMake does not
# track: each is relinked when they change (scripts/setup-win32-msvc.sh
# rebuilds the start-up code when its sources change).
function(zrv_msvc_link_depends dir)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target ${targets})
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE" OR type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${ZRV_MSVC_LINK_LIBRARIES})
    endif()
  endforeach()
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(subdir ${subdirs})
    zrv_msvc_link_depends(${subdir})
  endforeach()
endfunction()
