target_sources(linvora_engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/byte_io_test.cpp
)
