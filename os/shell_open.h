#pragma once
// Opening a document or an address with the desktop's associated program.
//
// The text goes to xdg-open as its one argument: no shell reads it, so blanks,
// quotes and ";" reach xdg-open unchanged. The call waits for xdg-open a few
// seconds at most (xdg-open normally hands over and ends at once); one that is
// still running then is taken as success and left to finish on its own.
#include <chrono>
#include <functional>
#include <string>

namespace os {

// Results. Like the Windows shell's, success is a number greater than 32 and
// every failure a number of 32 or less.
inline constexpr int kShellOpened = 42;           // xdg-open ended with 0, or is still running
inline constexpr int kShellOutOfResources = 0;    // xdg-open could not be started
inline constexpr int kShellOpenerNotFound = 2;    // no xdg-open on PATH
inline constexpr int kShellDirectoryNotFound = 3; // the working directory does not exist
inline constexpr int kShellAccessDenied = 5;      // xdg-open may not be run, or the directory not entered
inline constexpr int kShellBadText = 11;          // text refused: it begins with '-' (xdg-open would take
                                                  // it for an option) or holds a NUL character
inline constexpr int kShellNoAssociation = 31;    // xdg-open ended with an error or was killed

using ShellOpenHandler = std::function<int(const std::string& text, const std::string& directory)>;

// Opens `text` with the installed handler, by default xdgOpen. `directory` is
// the working directory of the program started; empty keeps the caller's.
int shellOpen(const std::string& text, const std::string& directory);

// Replaces the handler that shellOpen calls; an empty handler restores xdgOpen.
void setShellOpenHandler(ShellOpenHandler handler);

// Runs xdg-open (looked up on PATH) on `text` in `directory` and waits at most
// `wait` for it to end.
int xdgOpen(const std::string& text, const std::string& directory,
            std::chrono::milliseconds wait = std::chrono::seconds(5));

} // namespace os
