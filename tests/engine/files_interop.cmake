target_sources(linvora_engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/interop_test.cpp
)
set_property(SOURCE ${CMAKE_CURRENT_LIST_DIR}/interop_test.cpp APPEND PROPERTY
  COMPILE_DEFINITIONS LINVORA_TEST_SOURCE_DIR="${CMAKE_CURRENT_LIST_DIR}")
