# What `cmake --install BUILD --prefix P` puts under P, and the Debian package made from the same
# rules (`cpack -G DEB` in the build folder):
#
#   include/orvik/...            the public headers, with the few platform headers they include
#   lib/liborvik_platform.so.0   the platform layer, one per process
#   lib/liborvik_media.so.0      the media engine, and liborvik_media_av.so and
#                                liborvik_media_tempo.so beside it (loaded by file name from the
#                                engine's own folder on first use)
#   lib/liborvik_host.so.0       the host helper library (orvik/host.h)
#   lib/orvik/                   OrvikDsPlay.so, OrvikDsPlay.tlb and the five companion modules
#   bin/orvik-play, bin/orvik-regsvr
#   lib/pkgconfig/orvik.pc, lib/cmake/Orvik/
#
# Run paths are relative to each file ($ORIGIN), so the tree works from any prefix and after it is
# moved. Included at the end of the top-level CMakeLists.txt, once every target exists.
include(CMakePackageConfigHelpers)

# --- Shared libraries hosts link: versioned SONAMEs (liborvik_host.so.0). The engine's FFmpeg parts
# are loaded by their exact file names, so they keep their plain names.
set(orvik_soversion 0)
set_target_properties(orvik_platform orvik_media orvik_host PROPERTIES VERSION ${PROJECT_VERSION}
                                                                        SOVERSION ${orvik_soversion})

# --- Run paths of the installed files.
orvik_relative_path(orvik_bin_to_lib ${CMAKE_INSTALL_BINDIR} ${CMAKE_INSTALL_LIBDIR})
orvik_relative_path(orvik_component_to_lib ${ORVIK_INSTALL_COMPONENTDIR} ${CMAKE_INSTALL_LIBDIR})
set(orvik_libraries orvik_platform orvik_media orvik_media_av orvik_media_tempo orvik_host)
set(orvik_component_modules OrvikDsPlay orvik_fsconv_module orvik_envelope_module orvik_brellparser_module
                            orvik_brelldec_module orvik_afs_module)
set(orvik_programs orvik-play orvik-regsvr)
set_target_properties(${orvik_libraries} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(${orvik_component_modules} PROPERTIES INSTALL_RPATH "$ORIGIN/${orvik_component_to_lib}")
set_target_properties(${orvik_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/${orvik_bin_to_lib}")

install(TARGETS ${orvik_libraries} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(TARGETS ${orvik_component_modules} LIBRARY DESTINATION ${ORVIK_INSTALL_COMPONENTDIR})
install(FILES ${CMAKE_BINARY_DIR}/bin/OrvikDsPlay.tlb DESTINATION ${ORVIK_INSTALL_COMPONENTDIR})
install(TARGETS ${orvik_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# --- Headers: every public header, and the platform headers they include (nothing else of the
# platform is public). scripts/check-install compiles each installed header on its own with only
# the install's include folder, so a header missing here fails there.
file(GLOB orvik_public_headers_files ${CMAKE_SOURCE_DIR}/include/orvik/*.h)
install(FILES ${orvik_public_headers_files} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik)
install(FILES ${CMAKE_SOURCE_DIR}/platform/win32/include/orvik/platform/win32/types.h
              ${CMAKE_SOURCE_DIR}/platform/win32/include/orvik/platform/win32/status_names.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik/platform/win32)
install(FILES
  ${CMAKE_SOURCE_DIR}/platform/com/include/orvik/platform/com/automation.h
  ${CMAKE_SOURCE_DIR}/platform/com/include/orvik/platform/com/com_ptr.h
  ${CMAKE_SOURCE_DIR}/platform/com/include/orvik/platform/com/guid.h
  ${CMAKE_SOURCE_DIR}/platform/com/include/orvik/platform/com/runtime.h
  ${CMAKE_SOURCE_DIR}/platform/com/include/orvik/platform/com/unknown.h
  ${CMAKE_SOURCE_DIR}/platform/com/include/orvik/platform/com/unknown_object.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/orvik/platform/com)

# --- pkg-config and the CMake package, both finding the prefix from their own location.
orvik_relative_path(orvik_pc_to_prefix ${ORVIK_INSTALL_PKGCONFIGDIR} "")
configure_file(${CMAKE_SOURCE_DIR}/cmake/orvik.pc.in ${CMAKE_BINARY_DIR}/install/orvik.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/install/orvik.pc DESTINATION ${ORVIK_INSTALL_PKGCONFIGDIR})

orvik_relative_path(orvik_cmake_to_prefix ${ORVIK_INSTALL_CMAKEDIR} "")
configure_file(${CMAKE_SOURCE_DIR}/cmake/OrvikConfig.cmake.in ${CMAKE_BINARY_DIR}/install/OrvikConfig.cmake.in @ONLY)
# The library file names come from the targets themselves.
file(GENERATE OUTPUT ${CMAKE_BINARY_DIR}/install/OrvikConfig.cmake
     INPUT ${CMAKE_BINARY_DIR}/install/OrvikConfig.cmake.in)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/install/OrvikConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${CMAKE_BINARY_DIR}/install/OrvikConfig.cmake ${CMAKE_BINARY_DIR}/install/OrvikConfigVersion.cmake
        DESTINATION ${ORVIK_INSTALL_CMAKEDIR})

# --- The Debian package: everything above under /usr, depending on Debian's own library packages
# as dpkg-shlibdeps finds them from the binaries.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME orvik)
set(CPACK_PACKAGE_VENDOR "OrvikDsPlay")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "In-process audio player component with its media engine and host library")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "OrvikDsPlay developers <orvik@localhost>")
set(CPACK_DEBIAN_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Our own libraries are found inside the package, not among installed packages.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set(CPACK_DEBIAN_COMPRESSION_TYPE gzip)
include(CPack)
