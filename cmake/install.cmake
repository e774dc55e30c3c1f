# What `cmake --install` and the .deb put where:
#   bin/                     corvane-serve, corvane-cgi, corvane-inspect, corvane-idl
#   lib/                     libcorvane++ (the C++ API)
#   lib/corvane/             libcorvane.so (the automation module, loaded by path: a plugin) and
#                            libcomrt.so (its runtime), private to Corvane's programs
#   include/corvane/         the public headers (C++ API, C ABI, runtime)
#   lib/cmake/Corvane/       find_package(Corvane): Corvane::corvane, ::comrt, ::automation
#   lib/pkgconfig/corvane.pc pkg-config --cflags --libs corvane
#   share/man/man1/          a page per tool (packaging/man/, with scdoc)
#   lib/systemd/system/      corvane.service; etc/default/corvane holds its flags
#   share/doc/corvane/       copyright, changelog.gz (the package's)
include(CMakePackageConfigHelpers)

set(corvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)
set(corvane_tools)
foreach(tool corvane-serve corvane-cgi corvane-inspect corvane-idl)
  if(TARGET ${tool})
    list(APPEND corvane_tools ${tool})
  endif()
endforeach()
# The tools find a shared libcorvane++ (BUILD_SHARED_LIBS) in any prefix; corvane-idl also finds
# the runtime and the module it loads in their private folder, and the module its runtime beside it.
set(corvane_private_libdir ${CMAKE_INSTALL_LIBDIR}/corvane)
file(RELATIVE_PATH corvane_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(${corvane_tools} PROPERTIES INSTALL_RPATH "$ORIGIN/${corvane_bin_to_lib}")
if(TARGET corvane-idl)
  set_target_properties(corvane-idl PROPERTIES
    INSTALL_RPATH "$ORIGIN/${corvane_bin_to_lib}/corvane;$ORIGIN/${corvane_bin_to_lib}")
endif()
set_target_properties(corvane PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(comrt PROPERTIES INSTALL_RPATH "")

# The names a program that has Corvane as a subproject uses, as find_package gives them.
add_library(Corvane::comrt ALIAS comrt)
add_library(Corvane::automation ALIAS corvane)

install(TARGETS ${corvane_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS corvane_api EXPORT CorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS comrt corvane EXPORT CorvaneTargets
  LIBRARY DESTINATION ${corvane_private_libdir}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/include/corvane
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} FILES_MATCHING PATTERN "*.h" PATTERN "*.hpp")
install(EXPORT CorvaneTargets NAMESPACE Corvane:: DESTINATION ${corvane_cmake_dir})

configure_package_config_file(${PROJECT_SOURCE_DIR}/packaging/CorvaneConfig.cmake.in
  ${PROJECT_BINARY_DIR}/CorvaneConfig.cmake INSTALL_DESTINATION ${corvane_cmake_dir})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/CorvaneConfigVersion.cmake
  VERSION ${CORVANE_PACKAGE_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/CorvaneConfig.cmake ${PROJECT_BINARY_DIR}/CorvaneConfigVersion.cmake
  DESTINATION ${corvane_cmake_dir})

# pkg-config: the prefix is the one installed to (cmake --install --prefix changes it), written
# when installing, so that the flags are plain paths (-I/usr/include, not a way through the .pc's
# own folder). The first pass fills in all but the prefix.
set(corvane_pc_prefix "@CMAKE_INSTALL_PREFIX@")
configure_file(${PROJECT_SOURCE_DIR}/packaging/corvane.pc.in ${PROJECT_BINARY_DIR}/corvane.pc.in @ONLY)
install(CODE "configure_file(\"${PROJECT_BINARY_DIR}/corvane.pc.in\"
  \"${PROJECT_BINARY_DIR}/corvane.pc\" @ONLY)")
install(FILES ${PROJECT_BINARY_DIR}/corvane.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

# The service: the unit runs the installed corvane-serve with the flags of etc/default/corvane.
if(TARGET corvane-serve)
  configure_file(${PROJECT_SOURCE_DIR}/packaging/corvane.service.in
    ${PROJECT_BINARY_DIR}/corvane.service @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/corvane.service DESTINATION lib/systemd/system)
  # /etc for a system install (the package), PREFIX/etc for a tree of its own.
  install(CODE "if(CMAKE_INSTALL_PREFIX STREQUAL \"/usr\")
    set(corvane_sysconf ../etc)
  else()
    set(corvane_sysconf etc)
  endif()")
  install(FILES ${PROJECT_SOURCE_DIR}/packaging/corvane.default
    DESTINATION "\${corvane_sysconf}/default" RENAME corvane)
endif()

# Man pages, written in scdoc (packaging/man/TOOL.1.scd), compressed as Debian keeps them.
find_program(SCDOC scdoc)
find_program(GZIP gzip)
if(corvane_tools AND NOT (SCDOC AND GZIP))
  message(WARNING "scdoc or gzip is missing: the tools' man pages are not built "
    "(scripts/install-deps test installs scdoc)")
elseif(corvane_tools)
  set(man_pages)
  foreach(tool ${corvane_tools})
    set(source ${PROJECT_SOURCE_DIR}/packaging/man/${tool}.1.scd)
    if(NOT EXISTS ${source})
      message(FATAL_ERROR "${tool} is installed without a man page: write ${source}")
    endif()
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    configure_file(${source} ${page}.scd @ONLY)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${SCDOC} < ${page}.scd > ${page}
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${page}.scd VERBATIM)
    list(APPEND man_pages ${page}.gz)
  endforeach()
  add_custom_target(corvane_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package (cpack -G DEB, see scripts/package): everything above, under /usr. A
# program that has Corvane as a subproject keeps its own packaging.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
# Who answers for the package: DEBFULLNAME and DEBEMAIL, as Debian's own tools take them, unless
# set here.
if(DEFINED ENV{DEBEMAIL} AND DEFINED ENV{DEBFULLNAME})
  set(corvane_default_maintainer "$ENV{DEBFULLNAME} <$ENV{DEBEMAIL}>")
else()
  set(corvane_default_maintainer "Corvane maintainers <maintainers@corvane.invalid>")
endif()
set(CORVANE_MAINTAINER "${corvane_default_maintainer}" CACHE STRING
  "The Maintainer of the Debian package (name <address>)")
set(corvane_doc_dir ${CMAKE_INSTALL_DATAROOTDIR}/doc/corvane)
install(FILES ${PROJECT_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${corvane_doc_dir})
# The package's changelog, compressed as Debian keeps it (gzip -9n: no name, no time, so that
# the same sources give the same package).
if(GZIP)
  add_custom_command(OUTPUT ${PROJECT_BINARY_DIR}/changelog.gz
    COMMAND ${GZIP} -9nc ${PROJECT_SOURCE_DIR}/packaging/debian/changelog >${PROJECT_BINARY_DIR}/changelog.gz
    DEPENDS ${PROJECT_SOURCE_DIR}/packaging/debian/changelog)
  add_custom_target(corvane_changelog ALL DEPENDS ${PROJECT_BINARY_DIR}/changelog.gz)
  install(FILES ${PROJECT_BINARY_DIR}/changelog.gz DESTINATION ${corvane_doc_dir})
endif()

set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${CORVANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "${CORVANE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multipart/form-data upload component, its hosts and tools")
# Lines of the extended description stay within 80 columns.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Corvane receives browser file uploads for server-side pages. The package
holds the embedded upload server corvane-serve (with a systemd unit), the CGI
program corvane-cgi, corvane-inspect and corvane-idl, the C++ API (headers,
library, CMake and pkg-config files) and the automation module with its
runtime.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts call deb-systemd-helper and deb-systemd-invoke.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "init-system-helpers (>= 1.54~)")
# Binaries without symbols (Release has no debug information to keep in a -dbgsym package).
set(CPACK_STRIP_FILES ON)
# The service: stopped on removal, restarted on upgrade, as Debian's own services
# (deb-systemd-helper, deb-systemd-invoke); ldconfig runs through its trigger, and only for a
# shared libcorvane++ in the public library folder.
set(corvane_control packaging/debian/conffiles packaging/debian/postinst packaging/debian/prerm
  packaging/debian/postrm)
get_target_property(corvane_api_type corvane_api TYPE)
if(corvane_api_type STREQUAL "SHARED_LIBRARY")
  list(APPEND corvane_control packaging/debian/triggers)
endif()
list(TRANSFORM corvane_control PREPEND ${PROJECT_SOURCE_DIR}/)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA "${corvane_control}")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
