# corvane_exports(<target> <def>): exports from a Windows DLL exactly what the module-definition
# file <def> lists. Exports are stdcall functions, which 32-bit objects name _Name@N (N the bytes
# of arguments); <def> therefore maps each exported name to that symbol ("Name = Name@N"), so the
# linker binds it exactly instead of guessing with a warning. 64-bit Windows has one calling
# convention and no decoration: there the mappings are dropped.
function(corvane_exports target def)
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    target_sources(${target} PRIVATE ${def})
    return()
  endif()
  file(READ ${def} text)
  string(REGEX REPLACE "[ \t]*=[ \t]*[A-Za-z_][A-Za-z0-9_]*@[0-9]+" "" text "${text}")
  get_filename_component(name ${def} NAME)
  set(plain ${CMAKE_CURRENT_BINARY_DIR}/${name})
  file(CONFIGURE OUTPUT ${plain} CONTENT "${text}" @ONLY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${def})
  target_sources(${target} PRIVATE ${plain})
endfunction()
