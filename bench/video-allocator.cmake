# The stage video into the media core under each allocator setting, side by side in child processes.
if(TARGET qv_room_livekit)
  qv_bench(video_allocator_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoAllocatorBench.cpp
           LIBS qv_video qv_platform_video qv_room_livekit qv_media_token PkgConfig::GST)
  target_compile_definitions(video_allocator_bench PRIVATE
    QV_MEDIA_CREDENTIALS="${PROJECT_SOURCE_DIR}/tools/dev-platform/meetings.json")
  qv_livekit_core_beside(video_allocator_bench)
endif()
