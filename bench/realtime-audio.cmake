# Real-time audio: the return path (conversion and rendering) and the capture path (copy and reader).
qv_bench(realtime_audio_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/RealtimeAudioBench.cpp LIBS qv_audio)
# Returns on the JACK server that scripts/bench starts.
qv_bench(output_jack_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/OutputJackBench.cpp LIBS qv_audio)
# Capture on the JACK server that scripts/bench starts, on a loaded machine.
qv_bench(capture_jack_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/CaptureJackBench.cpp LIBS qv_audio)
