# What `cmake --install` and the .deb put where:
#   bin/                     corvane-serve, corvane-cgi, corvane-inspect, corvane-idl
#   lib/                     libcorvane++ (the C++ API), libcomrt.so, libcorvane.so (the module)
#   include/corvane/         the public headers (C++ API, C ABI, runtime)
#   lib/cmake/Corvane/       find_package(Corvane): Corvane::corvane, ::comrt, ::automation
#   lib/pkgconfig/corvane.pc pkg-config --cflags --libs corvane
#   share/man/man1/          a page per tool, from its --help (with help2man)
#   lib/systemd/system/      corvane.service; etc/default/corvane holds its flags
include(CMakePackageConfigHelpers)

set(corvane_cmake_dir ${CMAKE_INSTALL_LIBDIR}/cmake/Corvane)
set(corvane_tools)
foreach(tool corvane-serve corvane-cgi corvane-inspect corvane-idl)
  if(TARGET ${tool})
    list(APPEND corvane_tools ${tool})
  endif()
endforeach()
# The tools find the shared libraries (comrt, the module corvane-idl loads) beside them in any
# prefix; in /usr the path is the system's own anyway.
file(RELATIVE_PATH corvane_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
set_target_properties(${corvane_tools} comrt corvane PROPERTIES
  INSTALL_RPATH "$ORIGIN/${corvane_bin_to_lib}")

# The names a program that has Corvane as a subproject uses, as find_package gives them.
add_library(Corvane::comrt ALIAS comrt)
add_library(Corvane::automation ALIAS corvane)

install(TARGETS ${corvane_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS corvane_api comrt corvane EXPORT CorvaneTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
  INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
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

# Man pages from each tool's --help (compressed, as Debian keeps them).
find_program(HELP2MAN help2man)
find_program(GZIP gzip)
set(corvane-serve_summary "the embedded Corvane upload server")
set(corvane-cgi_summary "the Corvane upload page as a CGI program")
set(corvane-inspect_summary "run a captured multipart/form-data body through Corvane")
set(corvane-idl_summary "print the Corvane type library as IDL")
if(HELP2MAN AND GZIP AND corvane_tools)
  set(man_pages)
  foreach(tool ${corvane_tools})
    set(page ${PROJECT_BINARY_DIR}/man/${tool}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/man
      COMMAND ${HELP2MAN} --no-info --no-discard-stderr --section=1
              --version-string=${CORVANE_PACKAGE_VERSION} --name=${${tool}_summary} --output=${page}
              $<TARGET_FILE:${tool}>
      COMMAND ${GZIP} -9nf ${page}
      DEPENDS ${tool} VERBATIM)
    set(page ${page}.gz)
    list(APPEND man_pages ${page})
  endforeach()
  add_custom_target(corvane_man_pages ALL DEPENDS ${man_pages})
  install(FILES ${man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
endif()

# The Debian package (cpack -G DEB, see scripts/package): everything above, under /usr. A
# program that has Corvane as a subproject keeps its own packaging.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
set(CPACK_PACKAGE_NAME corvane)
set(CPACK_PACKAGE_VERSION ${CORVANE_PACKAGE_VERSION})
set(CPACK_PACKAGE_VENDOR "Corvane")
set(CPACK_PACKAGE_CONTACT "Corvane maintainers <corvane@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "multipart/form-data upload component, its hosts and tools")
set(CPACK_PACKAGE_DESCRIPTION "Corvane receives browser file uploads for server-side pages. \
The package holds the embedded upload server corvane-serve (with a systemd unit), the CGI \
program corvane-cgi, corvane-inspect and corvane-idl, the C++ API (headers, library, CMake and \
pkg-config files) and the automation module with its runtime.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION web)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${PROJECT_SOURCE_DIR}/packaging/conffiles)
include(CPack)
