# target_sources(linvora_engine_tests PRIVATE ...)
