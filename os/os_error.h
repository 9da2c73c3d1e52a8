#pragma once
// The os layer's one exception type. Its message is the text the user sees
// and names the file or the operation that failed.
#include <stdexcept>
#include <string>

namespace os {

class OsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

} // namespace os
