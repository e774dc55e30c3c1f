# Build step for corvane.tlb: prints the IDL with corvane-idl, then compiles it with widl (with
# WIDL_ARGS: the target architecture and where its stdole2.tlb is). Either tool failing fails
# the build.
execute_process(COMMAND ${IDL_PRINTER} OUTPUT_FILE ${IDL} RESULT_VARIABLE printed)
if(NOT printed EQUAL 0)
  message(FATAL_ERROR "corvane-idl failed (${printed})")
endif()
# widl, unlike MIDL, does not take IDispatch and IUnknown from importlib("stdole2.tlb"): it
# needs their IDL declarations.
file(READ ${IDL} text)
if(NOT text MATCHES "import \"oaidl.idl\"")
  file(WRITE ${IDL} "import \"oaidl.idl\";\n${text}")
endif()
execute_process(COMMAND ${WIDL} ${WIDL_ARGS} -t -o ${TLB} ${IDL} RESULT_VARIABLE compiled)
if(NOT compiled EQUAL 0)
  file(REMOVE ${TLB})
  message(FATAL_ERROR "widl rejected ${IDL} (${compiled})")
endif()
