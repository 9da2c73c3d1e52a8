/*
 * Checks the current directory and the program's folder as os reports them while the process
 * stands in different directories. inDirectory moves the whole process, not one thread, and moves
 * it back after the body.
 */
#include "os/process_paths.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <unistd.h>

namespace {

using testsupport::TempDir;

// Runs the body with the process's current directory set to `dir`.
template <class F>
void inDirectory(const std::string& dir, F body)
{
    auto old = std::filesystem::current_path();
    ASSERT_EQ(::chdir(dir.c_str()), 0) << dir;
    body();
    std::filesystem::current_path(old);
}

TEST(ProcessPathsTest, CurrentDirectoryIsAFullPathWithoutTrailingSlash)
{
    TempDir dir{"linvora-os"};
    // canonical resolves symbolic links in the temporary path; the reported directory is expected
    // to have them resolved too.
    std::string real = std::filesystem::canonical(dir.path()).string();
    inDirectory(dir.path() + "/", [&] { EXPECT_EQ(os::currentDirectory(), real); });
    inDirectory("/", [] { EXPECT_EQ(os::currentDirectory(), "/"); });
}

TEST(ProcessPathsTest, ProgramDirectoryIsTheExecutablesFolderWhereverWeStand)
{
    std::string expected = std::filesystem::canonical("/proc/self/exe").parent_path().string();
    inDirectory("/", [&] { EXPECT_EQ(os::programDirectory(), expected); });
    EXPECT_NE(expected.back(), '/');
}

} // namespace
