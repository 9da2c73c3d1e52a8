target_sources(linvora_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/index_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cdx_index.cpp
)
