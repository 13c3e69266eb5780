# Cross build for 32-bit Windows with the MSVC C++ ABI: clang for
# i686-pc-windows-msvc, lld-link 16, libc++ in its vcruntime mode, Wine's
# C run-time headers and the project's own start-up code (msvc/). Every link,
# CMake's compiler checks included, gets the start-up code, libc++ and the
# run-time import libraries; nothing comes from a default library.
#
# ZRV_WIN32_DEPS: what scripts/setup-win32-msvc.sh built (libc++, the
# start-up code, import libraries, libcrypto, GoogleTest, Google Benchmark).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZRV_WIN32_DEPS)

include(${CMAKE_CURRENT_LIST_DIR}/msvc-target.cmake)

set(CMAKE_C_COMPILER ${ZRV_MSVC_CLANG})
set(CMAKE_CXX_COMPILER ${ZRV_MSVC_CLANGXX})
set(CMAKE_C_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_CXX_COMPILER_TARGET i686-pc-windows-msvc)
set(CMAKE_RC_COMPILER ${ZRV_MSVC_LLVM}/bin/llvm-rc)
set(CMAKE_AR ${ZRV_MSVC_LLVM}/bin/llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB ${ZRV_MSVC_LLVM}/bin/llvm-ranlib CACHE FILEPATH "")
set(CMAKE_LINKER ${ZRV_MSVC_LINKER} CACHE FILEPATH "")
set(CMAKE_MT "" CACHE FILEPATH "")

list(JOIN ZRV_MSVC_C_FLAGS " " _zrv_c)
list(JOIN ZRV_MSVC_CXX_FLAGS " " _zrv_cxx)
set(CMAKE_C_FLAGS_INIT "${_zrv_c}")
set(CMAKE_CXX_FLAGS_INIT "${_zrv_cxx}")
# Debug information stays in the objects; the images carry none (the module's
# integrity record covers every byte of its sections).
set(CMAKE_C_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -DNDEBUG")
set(CMAKE_CXX_FLAGS_RELWITHDEBINFO_INIT "-O2 -g -DNDEBUG")

# The libraries are linked in full: start-up code, libc++, the run-time.
# /safeseh refuses any object not marked SafeSEH-compatible.
# 4217: a symbol that Wine's headers declare dllimport and the start-up code
# defines (_onexit, called by libcrypto) is linked directly, as it should be.
# The compile flags reach the link command too, where -nostdinc means nothing.
set(_zrv_link "-B${ZRV_MSVC_TOOL_DIR} -fuse-ld=lld-link -nostdlib -Wno-unused-command-line-argument -Xlinker /nodefaultlib -Xlinker /safeseh -Xlinker /debug:none -Xlinker /opt:ref -Xlinker /opt:icf -Xlinker /ignore:4217")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${_zrv_link} -Xlinker /entry:mainCRTStartup -Xlinker /subsystem:console")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${_zrv_link} -Xlinker /entry:_DllMainCRTStartup@12")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${CMAKE_SHARED_LINKER_FLAGS_INIT}")
list(JOIN ZRV_MSVC_LINK_LIBRARIES " " _zrv_libs)
set(CMAKE_C_STANDARD_LIBRARIES "${_zrv_libs}" CACHE STRING "" FORCE)
set(CMAKE_CXX_STANDARD_LIBRARIES "${_zrv_libs}" CACHE STRING "" FORCE)
# CMake's default for clang on Windows names the MSVC run-time library in
# every object (-Xclang --dependent-lib=msvcrt); /nodefaultlib ignores it.
set(CMAKE_MSVC_RUNTIME_LIBRARY MultiThreadedDLL)

set(CMAKE_FIND_ROOT_PATH ${ZRV_WIN32_DEPS}/openssl ${ZRV_WIN32_DEPS}/googletest ${ZRV_WIN32_DEPS}/benchmark
    ${ZRV_WIN32_DEPS}/msvc-libs)
set(OPENSSL_ROOT_DIR ${ZRV_WIN32_DEPS}/openssl)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
