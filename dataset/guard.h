#pragma once
// Internal: runs a call into the engine and raises its failure as the data-set
// layer's error, with the engine's message text unchanged.
#include "dataset/data_set_error.h"
#include "engine/engine_error.h"

#include <utility>

namespace dataset::detail {

template <class F> decltype(auto) guarded(F&& f)
{
    try {
        return std::forward<F>(f)();
    } catch (const engine::EngineError& e) {
        throw DataSetError(e.what());
    }
}

} // namespace dataset::detail
