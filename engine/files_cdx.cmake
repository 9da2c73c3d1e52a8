target_sources(linvora_engine PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/index_key.cpp
  ${CMAKE_CURRENT_LIST_DIR}/cdx_index.cpp
)
if(LINVORA_FUZZ)
  # Coverage and sanitizers inside the index code itself, not only in the fuzz target.
  set_source_files_properties(
    ${CMAKE_CURRENT_LIST_DIR}/index_key.cpp
    ${CMAKE_CURRENT_LIST_DIR}/cdx_index.cpp
    PROPERTIES COMPILE_OPTIONS "-fsanitize=fuzzer-no-link,address,undefined")
endif()
