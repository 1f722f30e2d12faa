# quorvane_add_payload(NAME APP dir [LIBRARIES dir...] [EXTENSIONS dir EXTENSION_FOLDER folder]
#                      [RESOURCES dir] [LEVEL n])
# Generates a payload from the given trees and makes NAME an object library holding
# it (the bytes in read-only data and the tables of embedded_payload.h). An
# executable embeds it by linking NAME; it then defines kEmbeddedPayload.
#
# APP holds skelv.rb, src/**/*.rb and the load-order list "filelist" (each may be
# missing). LIBRARIES are folders of runtime library scripts, embedded in the given
# order (a later folder wins a shared key). EXTENSIONS is the folder whose *.so files
# ship in the runtime directory, EXTENSION_FOLDER that folder's root-relative name.

# The launcher decodes the whole payload at every start: the default level is the
# one whose frames decoded fastest on the application's scripts (12 beat 3, 9, 15
# and 19, at about a second of compression).
set(QUORVANE_PAYLOAD_LEVEL "" CACHE STRING "zstd level of the embedded payload (default: 12)")
if(QUORVANE_PAYLOAD_LEVEL)
  set(level ${QUORVANE_PAYLOAD_LEVEL})
else()
  set(level 12)
endif()
set(QUORVANE_PAYLOAD_DEFAULT_LEVEL ${level} CACHE INTERNAL "")

function(quorvane_add_payload name)
  cmake_parse_arguments(P "" "APP;EXTENSIONS;EXTENSION_FOLDER;RESOURCES;LEVEL" "LIBRARIES" ${ARGN})
  if(NOT P_LEVEL)
    set(P_LEVEL ${QUORVANE_PAYLOAD_DEFAULT_LEVEL})
  endif()
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${name})
  set(args --output ${out} --level ${P_LEVEL} --build-id ${QUORVANE_BUILD_ID}
           --build-time ${QUORVANE_BUILD_TIME} --app ${P_APP})

  # Inputs the payload depends on. Globs of our own trees, the root script and the list
  # among them, are checked at every build, so files that appear later are noticed.
  file(GLOB_RECURSE inputs CONFIGURE_DEPENDS ${P_APP}/src/*.rb)
  file(GLOB top_files CONFIGURE_DEPENDS ${P_APP}/skelv.rb ${P_APP}/filelist)
  list(APPEND inputs ${top_files})
  foreach(library IN LISTS P_LIBRARIES)
    list(APPEND args --library ${library})
    file(GLOB_RECURSE library_files ${library}/*.rb)
    list(APPEND inputs ${library_files})
  endforeach()
  if(P_EXTENSIONS)
    list(APPEND args --extensions ${P_EXTENSIONS} --extension-folder ${P_EXTENSION_FOLDER})
  endif()
  if(P_RESOURCES)
    list(APPEND args --resources ${P_RESOURCES})
    file(GLOB_RECURSE resource_files CONFIGURE_DEPENDS ${P_RESOURCES}/*)
    list(APPEND inputs ${resource_files})
  endif()

  # The generator rewrites an output only when its contents change (Ninja re-stats
  # custom command outputs), so an unchanged tree relinks nothing.
  add_custom_command(
    OUTPUT ${out}/payload.bin ${out}/payload.S ${out}/payload_tables.cc
    COMMAND quorvane_payload_generator ${args}
    DEPENDS quorvane_payload_generator ${inputs}
    COMMENT "Generating embedded payload ${name}"
    VERBATIM)
  set_source_files_properties(${out}/payload.S PROPERTIES OBJECT_DEPENDS ${out}/payload.bin)
  add_library(${name} OBJECT ${out}/payload.S ${out}/payload_tables.cc)
  target_link_libraries(${name} PUBLIC quorvane_payload_manifest)
endfunction()
