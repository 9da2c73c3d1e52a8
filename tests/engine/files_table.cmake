target_sources(linvora_engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table_operations_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_values_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_samples_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_crash_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_tool_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/table_random_test.cpp
)
add_dependencies(linvora_engine_tests linvora-catalogue)
target_compile_definitions(linvora_engine_tests PRIVATE
  LINVORA_CATALOGUE_TOOL="$<TARGET_FILE:linvora-catalogue>")
