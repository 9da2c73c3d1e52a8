target_sources(linvora_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/table.cpp
)
