/*
 * Opens a text through a replaceable handler or, when none is set, by starting xdg-open as a child
 * process. xdgOpen checks its arguments, finds the program on PATH, spawns it and polls for its
 * exit until the wait is over. A child that is still running then counts as opened and is left to
 * a background thread.
 */
#include "os/shell_open.h"

#include <cerrno>
#include <cstdlib>
#include <thread>
#include <utility>
#include <vector>

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace os {
namespace {

ShellOpenHandler& handlerSlot()
{
    // Created on first use, so a handler can be set even while other globals are still being
    // initialised.
    static ShellOpenHandler handler;
    return handler;
}

// The full path of `program` as the PATH search of execvp would find it, or empty.
std::string findOnPath(const std::string& program, int& error)
{
    const char* pathEnv = std::getenv("PATH");
    std::string path = pathEnv ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    error = ENOENT;
    std::size_t start = 0;
    // The "<=" lets a trailing colon yield one last empty entry: in "/bin:" start becomes 5, equal
    // to the size.
    while (start <= path.size()) {
        std::size_t colon = path.find(':', start);
        std::string dir = path.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
        // An empty entry stands for the current directory.
        std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        struct stat st {};
        if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            if (::access(candidate.c_str(), X_OK) == 0) return candidate;
            // Remembers that a file was there but not executable. The search goes on, and this
            // error is reported only if no later folder has a usable one.
            error = EACCES;
        }
        if (colon == std::string::npos) break;
        start = colon + 1;
    }
    return {};
}

int resultOfStatus(int status)
{
    // A child ended by a signal counts as a failure, like a non-zero exit code.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? kShellOpened : kShellNoAssociation;
}

} // namespace

int shellOpen(const std::string& text, const std::string& directory)
{
    const ShellOpenHandler& handler = handlerSlot();
    return handler ? handler(text, directory) : xdgOpen(text, directory);
}

void setShellOpenHandler(ShellOpenHandler handler)
{
    handlerSlot() = std::move(handler);
}

int xdgOpen(const std::string& text, const std::string& directory, std::chrono::milliseconds wait)
{
    // xdg-open would read a leading "-" as an option, and a zero byte would cut the argument
    // short.
    if ((!text.empty() && text[0] == '-') || text.find('\0') != std::string::npos) return kShellBadText;
    if (!directory.empty()) {
        struct stat st {};
        if (::stat(directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kShellDirectoryNotFound;
    }
    int lookupError = 0;
    std::string program = findOnPath("xdg-open", lookupError);
    if (program.empty()) return lookupError == EACCES ? kShellAccessDenied : kShellOpenerNotFound;

    posix_spawn_file_actions_t actions;
    if (posix_spawn_file_actions_init(&actions) != 0) return kShellOutOfResources;
    // The opened program may outlive us: it must not inherit our open table
    // files and with them their locks.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    if (!directory.empty()) posix_spawn_file_actions_addchdir_np(&actions, directory.c_str());

    std::vector<char*> argv{const_cast<char*>(program.c_str()), const_cast<char*>(text.c_str()), nullptr};
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        // The program was found just before, so with a directory given a missing path is put down
        // to the directory change.
        if (rc == ENOENT || rc == ENOTDIR) return directory.empty() ? kShellOpenerNotFound : kShellDirectoryNotFound;
        if (rc == EACCES || rc == EPERM) return kShellAccessDenied;
        return kShellOutOfResources;
    }

    auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        int status = 0;
        // WNOHANG returns at once while the child runs. The deadline is tested after this call, so
        // even a wait of zero checks once.
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return resultOfStatus(status);
        if (done < 0 && errno != EINTR) return kShellOpened; // reaped elsewhere: nothing more to learn
        if (std::chrono::steady_clock::now() >= deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Still running: let it finish on its own and reap it then.
    std::thread([pid] {
        // Collecting the exit status keeps the finished child from staying behind as a zombie; the
        // result is not used.
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return kShellOpened;
}

} // namespace os
