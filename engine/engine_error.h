#pragma once
// The engine's one exception type. Its message is the text the user sees, and
// names the file (or expression) and the fault.
#include <stdexcept>
#include <string>

namespace engine {

class EngineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace engine
