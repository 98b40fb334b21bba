# What `cmake --graphviz=FILE` draws for this project (docs/ARCHITECTURE.md):
# the libraries and programs we ship and the links between them, without the
# tests, benchmarks, fuzz targets and outside libraries.
set(GRAPHVIZ_GRAPH_NAME "folio")
set(GRAPHVIZ_EXTERNAL_LIBS FALSE)
set(GRAPHVIZ_GENERATE_PER_TARGET FALSE)
set(GRAPHVIZ_GENERATE_DEPENDERS FALSE)
set(GRAPHVIZ_CUSTOM_TARGETS FALSE)
set(GRAPHVIZ_IGNORE_TARGETS
  ".*_test$" ".*_tests$" "^test_" "^fuzz_" ".*_fuzz$" ".*_bench$" "^bench_" "^soak_" "^build_graph"
  "^layering-check$" "^share-test-window$" "^strongbox_unit$" "^strongbox_integration$" "^soak_short$"
  "_resources_[0-9]+$")
