# Audio console: level measurement and the return ring.
qv_bench(audio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/AudioMeterBench.cpp LIBS qv_audio)
