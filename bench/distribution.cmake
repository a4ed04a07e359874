qv_bench(distribution_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/DistributionBench.cpp LIBS qv_distribution)
