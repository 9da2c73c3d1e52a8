target_sources(linvora_engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/code_page_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/expression_test.cpp
)
