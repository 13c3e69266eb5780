# Cross build for 32-bit Windows with mingw-w64, posix thread model (the code
# uses std::mutex and std::thread, which the win32 model lacks).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(ZRV_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${ZRV_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${ZRV_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${ZRV_MINGW_TRIPLET}-windres)

# ZRV_WIN32_DEPS: where scripts/setup-win32.sh put the cross-built libcrypto
# (openssl/), GoogleTest (googletest/) and Google Benchmark (benchmark/).
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZRV_WIN32_DEPS)
set(CMAKE_FIND_ROOT_PATH /usr/${ZRV_MINGW_TRIPLET})
if(ZRV_WIN32_DEPS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZRV_WIN32_DEPS}/openssl ${ZRV_WIN32_DEPS}/googletest ${ZRV_WIN32_DEPS}/benchmark)
  set(OPENSSL_ROOT_DIR ${ZRV_WIN32_DEPS}/openssl)
endif()
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
