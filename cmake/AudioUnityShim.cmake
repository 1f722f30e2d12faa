# TEMPORARY: remove this file, its include in the top CMakeLists.txt and the two
# calls of quorvane_audio_unity_shim (QuorvaneTargets.cmake, HeaderCheck.cmake)
# once ext/quorvane_audio/ says how its targets are batched in their
# declarations (UNITY on its quorvane_add_gtest calls, its kit declared with
# quorvane_add_library(... UNITY HEADER_CHECK)). Until then these are the audio
# engine's batched targets. The audio kit is not a TEST_KIT: it makes seconds of
# noise sample by sample for every test program that encodes fixtures, which
# takes seconds a test unoptimised, and it compiles in moments either way.
set(QUORVANE_AUDIO_UNITY_SHIM_TARGETS
  quorvane_audio_testkit quorvane_audio_tests quorvane_audio_stress_tests
  quorvane_audio_record_encode_tests quorvane_audio_sdl_disk_tests quorvane_audio_effect_removal_tests
  quorvane_audio_streams_tests quorvane_audio_dsp_streams_tests quorvane_audio_network_tests
  quorvane_audio_network_slow_tests quorvane_audio_stream_race_tests)

# quorvane_audio_unity_shim(TARGET): batches TARGET if it is one of the above.
function(quorvane_audio_unity_shim target)
  if(target IN_LIST QUORVANE_AUDIO_UNITY_SHIM_TARGETS)
    quorvane_unity_build(${target} UNITY)
  endif()
endfunction()
