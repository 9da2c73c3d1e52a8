# Data-aware controls: grid, edit, memo and lookup combo box over a DataSource.
target_sources(linvora_ui PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/db_edit.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_edit.h
  ${CMAKE_CURRENT_LIST_DIR}/db_grid.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_grid.h
  ${CMAKE_CURRENT_LIST_DIR}/db_grid_model.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_grid_model.h
  ${CMAKE_CURRENT_LIST_DIR}/db_lookup_combo_box.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_lookup_combo_box.h
  ${CMAKE_CURRENT_LIST_DIR}/db_memo.cpp
  ${CMAKE_CURRENT_LIST_DIR}/db_memo.h
  ${CMAKE_CURRENT_LIST_DIR}/field_data_link.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_data_link.h
)
