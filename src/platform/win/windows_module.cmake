# The Windows parts of corvane.dll: exactly the four entry points (corvane.def), the type library
# that widl compiles from corvane-idl's IDL, embedded as resource TYPELIB 1, and the system
# libraries. corvane-idl runs on the build machine, so CORVANE_IDL names a natively built one
# (scripts/run-windows-tests builds it in build-win-native).
set(CORVANE_IDL "" CACHE FILEPATH "corvane-idl built for the build machine")
find_program(CORVANE_WIDL NAMES widl widl-stable REQUIRED)

# target: the DLL; objects: the automation layer's object library, which takes the Windows
# registry writing.
function(corvane_windows_module target objects)
  set(dir ${CMAKE_CURRENT_FUNCTION_LIST_DIR})
  target_sources(${objects} PRIVATE ${dir}/registry_win.cpp)
  target_link_libraries(${objects} PUBLIC ole32 oleaut32 advapi32 uuid)
  target_sources(${target} PRIVATE ${dir}/corvane.def)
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
    COMMAND ${CMAKE_COMMAND} -DIDL_PRINTER=${CORVANE_IDL} -DWIDL=${CORVANE_WIDL} -DIDL=${idl}
            -DTLB=${CORVANE_TLB} -P ${dir}/type_library.cmake
    DEPENDS ${CORVANE_IDL} ${dir}/type_library.cmake
    COMMENT "Compiling the type library corvane.tlb with widl" VERBATIM)

  set(rc ${CMAKE_CURRENT_BINARY_DIR}/corvane.rc)
  configure_file(${dir}/corvane.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS ${CORVANE_TLB})
  target_sources(${target} PRIVATE ${rc})
endfunction()
