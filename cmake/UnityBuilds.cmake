# Batched targets (CMake's unity builds): CMake joins a batch of a target's files
# into one translation unit, so the test framework's, asio's and our own headers
# and the templates they instantiate compile once a batch instead of once a file.
# A target's declaration says whether it is batched (UNITY on
# quorvane_add_library, quorvane_add_gtest and the streaming library's
# qs_add_layer), and a target is batched only once its files build and pass
# together: files sharing a name in an anonymous namespace (a helper, a constant)
# cannot share a unit. A batched target that gains a clashing file fails at the
# redefinition; a function of the same name with other parameters would not fail
# but overload, and a batch could call the other file's: scripts/lint fails on
# any name two files of one target define for themselves (scripts/batch_names.py).
#
# A batched target is batched in every configuration. Its headers lose the
# header check's free first include into their own file (HeaderCheck.cmake), so
# the plain build checks each in a file of its own; a layer of the library in
# one batch, with its headers checked apart, still compiles faster than its
# files apart: asio's coroutine templates instantiate once a batch instead of
# once a file.

# quorvane_unity_build(TARGET): batches TARGET.
function(quorvane_unity_build target)
  # One batch a target, as scripts/batch_names.py reads them: the largest
  # layers' batches of 8 files each parsed the same headers again.
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 0)
  # GCC takes the batched files for headers, and a type of a file's anonymous
  # namespace in a template of a real header for a fault of that header.
  target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
endfunction()
