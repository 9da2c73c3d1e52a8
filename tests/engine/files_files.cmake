target_sources(linvora_engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/byte_io_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_name_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/file_lock_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/field_codec_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/dbf_file_test.cpp
)
