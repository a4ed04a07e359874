if(TARGET qv_link)
  qv_bench(engine_driver_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/ExternalPublisherBench.cpp LIBS qv_link)
endif()
