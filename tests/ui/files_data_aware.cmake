# Tests of the data-aware controls.
target_sources(linvora_ui_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/db_controls_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_fixture.h
  ${CMAKE_CURRENT_LIST_DIR}/db_grid_test.cpp
)
