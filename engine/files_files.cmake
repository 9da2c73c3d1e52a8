target_sources(linvora_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/file_name.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lock.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_codec.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbf_file.cpp
  ${CMAKE_CURRENT_LIST_DIR}/memo_file.cpp
)
