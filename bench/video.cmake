# Video console: the frame path from the camera to the sink, and the preview's conversion.
qv_bench(video_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/VideoBench.cpp LIBS qv_video qv_platform_video PkgConfig::GST)
