# The 32-bit Windows target with the MSVC C++ ABI: where its pieces are and
# the flags every compile and link of it takes. Read by the toolchain file
# (cmake/toolchain-clang-msvc-i686.cmake) and, through `cmake -P` with
# ZRV_MSVC_PRINT set, by scripts/setup-win32-msvc.sh, so that the libraries
# built there and the project agree on one set.
#
# In:  ZRV_WIN32_DEPS (what scripts/setup-win32-msvc.sh made)
# Out: ZRV_MSVC_CLANG, ZRV_MSVC_CLANGXX, ZRV_MSVC_LINKER, ZRV_MSVC_C_FLAGS,
#      ZRV_MSVC_CXX_FLAGS (lists), ZRV_MSVC_LINK_LIBRARIES (the libraries
#      every program and DLL links, start-up code first)

get_filename_component(ZRV_MSVC_SOURCE_ROOT ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)
if(NOT ZRV_WIN32_DEPS)
  message(FATAL_ERROR "ZRV_WIN32_DEPS is not set (the folder scripts/setup-win32-msvc.sh fills)")
endif()

set(ZRV_MSVC_LLVM /usr/lib/llvm-14)
set(ZRV_MSVC_CLANG ${ZRV_MSVC_LLVM}/bin/clang)
set(ZRV_MSVC_CLANGXX ${ZRV_MSVC_LLVM}/bin/clang++)
# lld-link 14 writes the export table with ordinal base 0 and an empty slot
# before the one entry; 16 writes base 1 and one entry.
set(ZRV_MSVC_LINKER /usr/lib/llvm-16/bin/lld-link)
# The compiler driver runs "lld-link" from its program path (CMake asks for
# -fuse-ld=lld-link): a folder where that name is lld-link 16.
set(ZRV_MSVC_TOOL_DIR ${ZRV_WIN32_DEPS}/msvc-bin)
if(NOT EXISTS ${ZRV_MSVC_TOOL_DIR}/lld-link)
  file(MAKE_DIRECTORY ${ZRV_MSVC_TOOL_DIR})
  file(CREATE_LINK ${ZRV_MSVC_LINKER} ${ZRV_MSVC_TOOL_DIR}/lld-link SYMBOLIC)
endif()
set(ZRV_MSVC_WINE_INCLUDE ${ZRV_WIN32_DEPS}/wine-dev/root/usr/include/wine/wine)

# The C run-time and Windows headers are Wine's; msvc/crt_headers adjusts a
# few of them (64-bit time_t, declarations MSVC has inline) and so comes first.
# WINE_UNICODE_NATIVE: WCHAR is wchar_t, as in the Windows SDK;
# USE_COMPILER_EXCEPTIONS: __try/__except and GetExceptionCode as in MSVC.
set(_zrv_msvc_c_includes
  -isystem ${ZRV_MSVC_SOURCE_ROOT}/msvc/crt_headers
  -isystem ${ZRV_MSVC_LLVM}/lib/clang/14.0.6/include
  -isystem ${ZRV_MSVC_WINE_INCLUDE}/msvcrt
  -isystem ${ZRV_MSVC_WINE_INCLUDE}/windows)
set(_zrv_msvc_common
  --target=i686-pc-windows-msvc -fms-compatibility-version=19.29 -nostdinc
  -D_UCRT -DWINE_UNICODE_NATIVE -DUSE_COMPILER_EXCEPTIONS -D_CRT_SECURE_NO_WARNINGS
  # /GS: a cookie in every frame with an array, checked on return.
  -fstack-protector-strong
  -include ${ZRV_MSVC_SOURCE_ROOT}/msvc/crt_headers/zrv_msvc_prelude.h)
set(ZRV_MSVC_C_FLAGS ${_zrv_msvc_common} ${_zrv_msvc_c_includes})
# C++: libc++ in its vcruntime mode, whose std::exception, type_info,
# bad_alloc and operator new are MSVC's (msvc/include holds those headers).
# libc++'s C wrappers reach the C headers with #include_next, so its folder
# comes before them.
set(ZRV_MSVC_CXX_FLAGS
  ${_zrv_msvc_common}
  -isystem ${ZRV_MSVC_SOURCE_ROOT}/msvc/include
  -isystem ${ZRV_MSVC_LLVM}/include/c++/v1
  ${_zrv_msvc_c_includes}
  -DNOMINMAX
  -D_LIBCPP_DISABLE_EXTERN_TEMPLATE -D_LIBCPP_DISABLE_VISIBILITY_ANNOTATIONS -D_LIBCPP_NO_AUTO_LINK
  -D_LIBCPP_HAS_NO_VENDOR_AVAILABILITY_ANNOTATIONS)

set(ZRV_MSVC_LIBS ${ZRV_WIN32_DEPS}/msvc-libs)
set(ZRV_MSVC_LINK_LIBRARIES
  ${ZRV_WIN32_DEPS}/msvc-crt/zrv_msvc_crt.lib
  ${ZRV_WIN32_DEPS}/libcxx/libcxx.lib
  ${ZRV_MSVC_LIBS}/vcruntime140.lib ${ZRV_MSVC_LIBS}/ucrtbase.lib ${ZRV_MSVC_LIBS}/kernel32.lib
  # As in MSVC's defaults; an image imports only the DLLs it calls.
  ${ZRV_MSVC_LIBS}/advapi32.lib ${ZRV_MSVC_LIBS}/user32.lib)

if(ZRV_MSVC_PRINT)
  list(JOIN ZRV_MSVC_C_FLAGS " " _c)
  list(JOIN ZRV_MSVC_CXX_FLAGS " " _cxx)
  message("C_FLAGS=${_c}")
  message("CXX_FLAGS=${_cxx}")
  message("LINKER=${ZRV_MSVC_LINKER}")
endif()
