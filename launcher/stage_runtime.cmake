# Stages the runtime directory from the machine's Ruby: the runtime library and one
# link per entry of its architecture folder (enc/, json/, zlib.so, ...), so native
# extensions resolve under the runtime directory.
# Arguments: RUNTIME_DIR, LIBRARY (full path of the runtime library), ARCHDIR.
file(MAKE_DIRECTORY ${RUNTIME_DIR})
get_filename_component(library_name ${LIBRARY} NAME)
file(CREATE_LINK ${LIBRARY} ${RUNTIME_DIR}/${library_name} SYMBOLIC)
file(GLOB entries LIST_DIRECTORIES true RELATIVE ${ARCHDIR} ${ARCHDIR}/*)
foreach(entry IN LISTS entries)
  file(CREATE_LINK ${ARCHDIR}/${entry} ${RUNTIME_DIR}/${entry} SYMBOLIC)
endforeach()
