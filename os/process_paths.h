#pragma once
// Where the process stands and where its program lives.
#include <string>

namespace os {

// The process's current directory as a full path, without a trailing "/"
// except for the root "/" itself. Throws OsError when the system cannot give
// it (the directory was removed, for instance).
std::string currentDirectory();

// The folder of the running program's executable file, the same way: a full
// path without a trailing "/" except for "/". Throws OsError when unknown.
std::string programDirectory();

} // namespace os
