# Targets built as unity sources: CMake joins a batch of a target's files into
# one translation unit, so the test framework's, asio's and our own headers and
# the templates they instantiate compile once a batch instead of once a file.
# A target is listed only once its files build and pass together; a listed
# target that is renamed simply drops out. Two files of one folder that define
# the same name for themselves would clash or overload in a batch: scripts/lint
# fails on that (scripts/batch_names.py).
set(QUORVANE_UNITY_TARGETS
  qs_base_tests qs_session_ids_tests
  quorvane_audio_dsp_streams_tests quorvane_audio_effect_removal_tests quorvane_audio_network_slow_tests
  quorvane_audio_network_tests quorvane_audio_record_encode_tests quorvane_audio_sdl_disk_tests
  quorvane_audio_stream_race_tests quorvane_audio_streams_tests quorvane_audio_stress_tests
  quorvane_audio_tests quorvane_audio_testkit quorvane_bridge_core_tests
  quorvane_bridge_linux_layer_tests quorvane_launcher_unit_tests quorvane_payload_tests
  quorvane_test_support_tests
  qs_e2e_tests qs_engine_base_feed_tests qs_engine_base_tests qs_engine_browser_login_tests
  qs_engine_export_tests qs_engine_production_tests qs_engine_tests qs_export_tests
  qs_playback_player_tests qs_playback_tests qs_session_cache_tests qs_session_cdn_tests
  qs_session_oauth_tests qs_session_spclient_tests qs_session_tokens_tests
  qs_engine_lifecycle_tests qs_engine_queries_tests qs_engine_stream_tests qs_metadata_records_tests
  qs_metadata_wire_tests qs_playback_decode_tests qs_playback_fetch_tests qs_playback_load_tests
  qs_session_ap_tests qs_session_core_tests qs_session_http_tests)
# Test kits and the streaming library's layers batched only where no header
# check runs: in a batch their headers would lose the check's free first include
# into their own file, and checking them alone costs more than the batch saves.
# Under the sanitizers a batch of the library's files compiles in about half the
# time of its files apart (asio's coroutine templates instantiate once a batch).
set(QUORVANE_UNITY_UNCHECKED_TARGETS
  qs_engine_production_testkit qs_engine_testkit qs_metadata_testkit qs_playback_player_testkit qs_testkit
  qs_base qs_session_ids qs_session_ap qs_session_http qs_session_cache qs_session_core qs_session_oauth
  qs_session_tokens qs_session_spclient qs_session_cdn qs_metadata qs_playback_fetch qs_playback
  qs_playback_player qs_engine_base qs_engine qs_engine_production)

# quorvane_apply_unity_builds(): turns the unity build on for every listed target
# of this configuration; called once every component has added its targets.
function(quorvane_apply_unity_builds)
  set(targets ${QUORVANE_UNITY_TARGETS})
  if(QUORVANE_SANITIZE OR QUORVANE_TSAN)
    list(APPEND targets ${QUORVANE_UNITY_UNCHECKED_TARGETS})
  endif()
  foreach(target IN LISTS targets)
    if(TARGET ${target})
      set_target_properties(${target} PROPERTIES UNITY_BUILD ON)
      # GCC takes the batched files for headers, and a type of a file's anonymous
      # namespace in a template of a real header for a fault of that header.
      target_compile_options(${target} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
    endif()
  endforeach()
endfunction()
