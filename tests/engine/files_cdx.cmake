target_sources(linvora_engine_tests PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/index_key_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cdx_format_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cdx_samples_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cdx_maintenance_test.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cdx_damage_test.cpp
)
