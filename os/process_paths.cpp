/*
 * Asks the system for two folders, the current one through getcwd and the program's through the
 * /proc/self/exe link. Both start with a 4096-byte buffer and double it until the path fits; other
 * failures become an OsError.
 */
#include "os/process_paths.h"

#include "os/os_error.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace os {
namespace {

std::string withoutTrailingSlash(std::string path)
{
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

} // namespace

std::string currentDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        if (::getcwd(buffer.data(), buffer.size())) break;
        // ERANGE means only that the buffer is too small.
        if (errno != ERANGE) throw OsError(std::string("Unable to read the current directory: ") + std::strerror(errno));
        buffer.resize(buffer.size() * 2);
    }
    std::string path = buffer.data();
    // Linux marks a removed current directory this way instead of failing.
    if (path.empty() || path[0] != '/')
        throw OsError("Unable to read the current directory: it is not reachable");
    return withoutTrailingSlash(path);
}

std::string programDirectory()
{
    std::vector<char> buffer(4096);
    for (;;) {
        ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) throw OsError(std::string("Unable to read /proc/self/exe: ") + std::strerror(errno));
        // readlink cuts a long path without an error and adds no end mark, so a completely filled
        // buffer counts as too small.
        if (std::size_t(n) < buffer.size()) {
            std::string exe(buffer.data(), std::size_t(n));
            std::size_t slash = exe.rfind('/');
            if (slash == std::string::npos) throw OsError("Unable to read /proc/self/exe: " + exe);
            // "/opt/app/tool" gives "/opt/app", and "/tool" gives "/".
            return slash == 0 ? std::string("/") : exe.substr(0, slash);
        }
        buffer.resize(buffer.size() * 2);
    }
}

} // namespace os
