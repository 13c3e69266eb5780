# Installation: the sealed module in a library folder of its own, the public
# headers under include/zrv/, zrvtool and zrvseal, the documentation, a
# pkg-config file and a CMake package; and the Debian package built from it.
#
# The module is installed as a plain file, byte for byte: install(TARGETS)
# would strip it under CMAKE_INSTALL_DO_STRIP (cmake --install --strip), and
# a stripped module no longer matches its integrity record.
# Callers dlopen the module by its path; nothing links it, so it stays out of
# the linker's search path.

install(FILES $<TARGET_FILE:xolkrt32>
  DESTINATION ${ZRV_INSTALL_MODULE_DIR}
  PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
  COMPONENT runtime)
install(DIRECTORY ${CMAKE_SOURCE_DIR}/include/zrv DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT runtime)
install(TARGETS zrvtool zrvseal RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/README.md ${CMAKE_SOURCE_DIR}/LICENSE
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/tools/zrvtool/README.md RENAME zrvtool.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)
install(FILES ${CMAKE_SOURCE_DIR}/tools/zrvtool/FORMAT.md RENAME zrvtool-FORMAT.md
  DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT runtime)

# pkg-config: the paths are relative to the .pc file, so a staged install
# (DESTDIR) and an unpacked package answer with their own paths.
file(RELATIVE_PATH ZRV_PC_TO_PREFIX "${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig" "${CMAKE_INSTALL_PREFIX}")
string(REGEX REPLACE "/$" "" ZRV_PC_TO_PREFIX "${ZRV_PC_TO_PREFIX}")
configure_file(${CMAKE_SOURCE_DIR}/cmake/xolkrt32.pc.in ${CMAKE_BINARY_DIR}/xolkrt32.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/xolkrt32.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT runtime)

# CMake package: find_package(xolkrt32 CONFIG) gives xolkrt32::headers and
# xolkrt32_MODULE.
include(CMakePackageConfigHelpers)
set(ZRV_CMAKE_DIR "${CMAKE_INSTALL_LIBDIR}/cmake/xolkrt32")
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/xolkrt32Config.cmake.in
  ${CMAKE_BINARY_DIR}/xolkrt32Config.cmake
  INSTALL_DESTINATION ${ZRV_CMAKE_DIR}
  PATH_VARS CMAKE_INSTALL_INCLUDEDIR ZRV_INSTALL_MODULE)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/xolkrt32ConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion ARCH_INDEPENDENT)
install(FILES ${CMAKE_BINARY_DIR}/xolkrt32Config.cmake ${CMAKE_BINARY_DIR}/xolkrt32ConfigVersion.cmake
  DESTINATION ${ZRV_CMAKE_DIR} COMPONENT runtime)

# The Debian package (make deb). It depends on the libcrypto package the
# module was built against and on the C and C++ runtimes: from dpkg-shlibdeps
# where dpkg-dev and file (which CPack runs to find the ELF files) are both
# installed, else from the owner of the libcrypto file.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME xolkrt32)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "${PROJECT_DESCRIPTION}")
set(CPACK_PACKAGE_CONTACT "xolkrt32 maintainers <xolkrt32@localhost>")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_STRIP_FILES OFF)
find_program(ZRV_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(ZRV_FILE_COMMAND file)
if(ZRV_DPKG_SHLIBDEPS AND ZRV_FILE_COMMAND)
  set(_zrv_shlibdeps ON)
else()
  set(_zrv_shlibdeps OFF)
endif()
if(_zrv_shlibdeps)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(_zrv_runtime_depends "")
else()
  # Without dpkg-dev: the runtimes every C++ program here needs.
  set(_zrv_runtime_depends ", libc6, libstdc++6, libgcc-s1")
endif()
get_target_property(_zrv_crypto OpenSSL::Crypto IMPORTED_LOCATION)
if(NOT _zrv_crypto)
  set(_zrv_crypto "${OPENSSL_CRYPTO_LIBRARY}")
endif()
get_filename_component(_zrv_crypto "${_zrv_crypto}" REALPATH)
execute_process(COMMAND dpkg-query -S "${_zrv_crypto}" OUTPUT_VARIABLE _zrv_owner ERROR_QUIET
  OUTPUT_STRIP_TRAILING_WHITESPACE)
string(REGEX MATCH "^[^:]+" _zrv_crypto_package "${_zrv_owner}")
# dpkg-shlibdeps finds the libcrypto package itself; without it, name it.
if(_zrv_crypto_package AND NOT _zrv_shlibdeps)
  execute_process(COMMAND dpkg-query -W -f=\${version} ${_zrv_crypto_package} OUTPUT_VARIABLE _zrv_crypto_version
    ERROR_QUIET OUTPUT_STRIP_TRAILING_WHITESPACE)
  string(REGEX MATCH "^[0-9.]+" _zrv_crypto_upstream "${_zrv_crypto_version}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${_zrv_crypto_package} (>= ${_zrv_crypto_upstream})${_zrv_runtime_depends}")
endif()
include(CPack)
