# The Windows parts of corvane.dll: exactly the four entry points (corvane.def), the type library
# that widl compiles from corvane-idl's IDL, embedded as resource TYPELIB 1, and the system
# libraries. corvane-idl runs on the build machine, so CORVANE_IDL names a natively built one
# (scripts/run-windows-tests builds it in build-win-native). The build's pointer size decides
# the type library's target (widl --win32 or --win64); see also automation/registry_win.cpp.
include(${PROJECT_SOURCE_DIR}/cmake/windows_exports.cmake)
set(CORVANE_IDL "" CACHE FILEPATH "corvane-idl built for the build machine")
find_program(CORVANE_WIDL NAMES widl widl-stable REQUIRED)

# widl resolves importlib("stdole2.tlb") against the library of the target architecture. Its
# own search covers the build machine's architecture only, so the 32-bit build finds the i386
# one here (Debian: libwine:i386, which wine32:i386 brings), in the places Wine installs to.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  set(corvane_widl_target --win32)
  set(wine_pe_dir i386-windows)
  set(wine_multiarch i386-linux-gnu)
else()
  set(corvane_widl_target --win64)
  set(wine_pe_dir x86_64-windows)
  set(wine_multiarch x86_64-linux-gnu)
endif()
find_file(CORVANE_STDOLE2_TLB stdole2.tlb
  PATHS /usr/lib/${wine_multiarch}/wine /usr/lib/wine /usr/local/lib/wine /usr/lib32/wine
        /usr/lib64/wine /opt/wine-stable/lib/wine /opt/wine-stable/lib64/wine
  PATH_SUFFIXES ${wine_pe_dir}
  NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH
  DOC "stdole2.tlb of the target architecture (Wine's ${wine_pe_dir} folder), for widl")
set(corvane_widl_args ${corvane_widl_target})
if(CORVANE_STDOLE2_TLB)
  get_filename_component(stdole2_dir ${CORVANE_STDOLE2_TLB} DIRECTORY)
  list(APPEND corvane_widl_args -L ${stdole2_dir})
elseif(CMAKE_SIZEOF_VOID_P EQUAL 4)
  message(FATAL_ERROR "The 32-bit Windows build needs Wine's i386 stdole2.tlb for widl: install "
    "wine32:i386 (scripts/install-deps does), or name the file with -DCORVANE_STDOLE2_TLB=<path>.")
endif()

# target: the DLL; objects: the automation layer's object library, which gets the system
# libraries.
function(corvane_windows_module target objects)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_link_libraries(${objects} PUBLIC ole32 oleaut32 advapi32 uuid)
  corvane_exports(${target} ${dir}/corvane.def)
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME corvane
    RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/bin)

  if(NOT EXISTS ${PROJECT_SOURCE_DIR}/tools/idl/CMakeLists.txt)
    message(WARNING "tools/idl is not there yet: corvane.dll is built without its type library")
    return()
  endif()
  if(NOT CORVANE_IDL OR NOT EXISTS "${CORVANE_IDL}")
    message(FATAL_ERROR "The Windows build needs corvane-idl built natively: configure with "
      "-DCORVANE_IDL=<native build>/tools/idl/corvane-idl (scripts/run-windows-tests does).")
  endif()
  set(idl ${CMAKE_CURRENT_BINARY_DIR}/corvane.idl)
  set(CORVANE_TLB ${CMAKE_CURRENT_BINARY_DIR}/corvane.tlb)
  add_custom_command(OUTPUT ${CORVANE_TLB} BYPRODUCTS ${idl}
    COMMAND ${CMAKE_COMMAND} -DIDL_PRINTER=${CORVANE_IDL} -DWIDL=${CORVANE_WIDL}
            "-DWIDL_ARGS=${corvane_widl_args}" -DIDL=${idl} -DTLB=${CORVANE_TLB}
            -P ${dir}/type_library.cmake
    DEPENDS ${CORVANE_IDL} ${dir}/type_library.cmake ${CORVANE_STDOLE2_TLB}
    COMMENT "Compiling the type library corvane.tlb with widl" VERBATIM)

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/corvane.rc)
  configure_file(${dir}/corvane.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${CORVANE_TLB})
  target_sources(${target} PRIVATE ${rc})
endfunction()
