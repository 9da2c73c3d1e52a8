/*
 * Runs os::xdgOpen against a shell script in the place of xdg-open, then checks the returned code
 * and the report the script wrote. Test and script talk through environment variables, which name
 * the report file, the exit code, the delay and the descriptor to look for. SetUp sets or clears
 * them before each test, because a test may leave its own values behind. The last test puts a
 * lambda behind os::shellOpen and then restores the default.
 */
#include "os/shell_open.h"

#include "tests/support/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace {

using testsupport::TempDir;
using testsupport::readBytes;
using testsupport::writeBytes;

using namespace std::chrono_literals;

// Puts a fake xdg-open first on PATH. It records its arguments, one per line
// in brackets, its working directory and whether it inherited `LINVORA_FD`.
class ShellOpenTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* path = std::getenv("PATH");
        m_oldPath = path ? path : "";
        std::filesystem::create_directory(m_dir.path("bin"));
        std::filesystem::create_directory(m_dir.path("work dir"));
        // The report goes to out.part and is renamed when complete, so out.txt exists only with
        // its full content, and ran() can rely on its presence. The sleep comes first, so a slow
        // opener has reported nothing until it wakes.
        writeBytes(m_dir.path("bin/xdg-open"),
                  "#!/bin/sh\n"
                  "out=\"$LINVORA_FAKE_OUT\"\n"
                  "sleep \"${LINVORA_FAKE_SLEEP:-0}\"\n"
                  "{ echo \"$#\"; for a in \"$@\"; do echo \"[$a]\"; done; pwd;\n"
                  "  if [ -e /proc/$$/fd/$LINVORA_FD ]; then echo inherited; else echo closed; fi; } > \"$out.part\"\n"
                  "mv \"$out.part\" \"$out\"\n"
                  "exit \"${LINVORA_FAKE_EXIT:-0}\"\n");
        std::filesystem::permissions(m_dir.path("bin/xdg-open"), std::filesystem::perms::owner_all);
        ::setenv("PATH", (m_dir.path("bin") + ":/usr/bin:/bin").c_str(), 1);
        ::setenv("LINVORA_FAKE_OUT", out().c_str(), 1);
        ::unsetenv("LINVORA_FAKE_EXIT");
        ::unsetenv("LINVORA_FAKE_SLEEP");
        ::setenv("LINVORA_FD", "999", 1);
    }
    void TearDown() override { ::setenv("PATH", m_oldPath.c_str(), 1); }

    std::string out() const { return m_dir.path("out.txt"); }
    std::string workDir() const { return m_dir.path("work dir"); }
    bool ran() const { return std::filesystem::exists(out()); }

    TempDir m_dir{"linvora-os"};
    std::string m_oldPath;
};

TEST_F(ShellOpenTest, TextArrivesAsOneArgumentInTheWorkingDirectory)
{
    // A file descriptor without close-on-exec, as a table file might be.
    int fd = ::open(m_dir.path("bin/xdg-open").c_str(), O_RDONLY);
    // A number from 0 to 2 would be a standard stream, which the script may have open for itself,
    // so its "closed" line would prove nothing.
    ASSERT_GE(fd, 3);
    ::setenv("LINVORA_FD", std::to_string(fd).c_str(), 1);

    // If a shell parsed this text, the argument count would not be 1, or the redirection would
    // leave a file y in the working directory.
    const std::string text = "http://x/a b;rm -rf x $(id) `id` 'q' \"dq\" > y";
    EXPECT_EQ(os::xdgOpen(text, workDir()), os::kShellOpened);
    ::close(fd);
    EXPECT_EQ(readBytes(out()), "1\n[" + text + "]\n" + workDir() + "\nclosed\n");
    EXPECT_FALSE(std::filesystem::exists(workDir() + "/y"));
}

TEST_F(ShellOpenTest, EmptyDirectoryKeepsTheCallersDirectory)
{
    EXPECT_EQ(os::xdgOpen("mailto:someone@example.org", ""), os::kShellOpened);
    // With no directory given, the script's pwd must be the test process's own directory.
    EXPECT_EQ(readBytes(out()), "1\n[mailto:someone@example.org]\n" + std::filesystem::current_path().string() +
                                   "\nclosed\n");
}

TEST_F(ShellOpenTest, FailuresGiveAtMost32)
{
    struct Case {
        const char* name;
        std::string text;
        std::string directory;
        const char* exitCode;
        int expected;
        bool runs;
    };
    // The last column tells a refusal before the start from an opener that ran and failed. The NUL
    // case needs the explicit length 3, since a string made from the bare literal would end after
    // "a".
    const Case cases[] = {
        {"opener fails", "http://x", "", "3", os::kShellNoAssociation, true},
        {"opener fails with 1", "http://x", "", "1", os::kShellNoAssociation, true},
        {"option-like text", "-x", "", "0", os::kShellBadText, false},
        {"option-like long text", "--help", "", "0", os::kShellBadText, false},
        {"text with NUL", std::string("a\0b", 3), "", "0", os::kShellBadText, false},
        {"missing directory", "http://x", m_dir.path("nowhere"), "0", os::kShellDirectoryNotFound, false},
        {"directory is a file", "http://x", m_dir.path("bin/xdg-open"), "0", os::kShellDirectoryNotFound, false},
    };
    for (const Case& c : cases) {
        // The report of an earlier case would make ran() true for a case that starts nothing.
        std::filesystem::remove(out());
        ::setenv("LINVORA_FAKE_EXIT", c.exitCode, 1);
        int result = os::xdgOpen(c.text, c.directory);
        EXPECT_EQ(result, c.expected) << c.name;
        EXPECT_LE(result, 32) << c.name;
        EXPECT_EQ(ran(), c.runs) << c.name;
    }
}

TEST_F(ShellOpenTest, MissingOpenerGivesFileNotFound)
{
    std::filesystem::create_directory(m_dir.path("empty"));
    ::setenv("PATH", m_dir.path("empty").c_str(), 1);
    EXPECT_EQ(os::xdgOpen("http://x", ""), os::kShellOpenerNotFound);
}

TEST_F(ShellOpenTest, AnOpenerStillRunningAfterTheWaitCountsAsSuccess)
{
    ::setenv("LINVORA_FAKE_SLEEP", "1", 1);
    ::setenv("LINVORA_FAKE_EXIT", "4", 1);
    auto start = std::chrono::steady_clock::now();
    // The script sleeps one second before it exits with 4, but the wait ends after 100 ms, so the
    // failure is not yet known when the call returns. The 900 ms bound shows that the call did not
    // stay for the whole sleep.
    EXPECT_EQ(os::xdgOpen("http://x", "", 100ms), os::kShellOpened);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 900ms);
}

TEST_F(ShellOpenTest, TheHandlerCanBeReplacedAndRestored)
{
    std::string seenText, seenDir;
    os::setShellOpenHandler([&](const std::string& text, const std::string& directory) {
        seenText = text;
        seenDir = directory;
        return 7;
    });
    EXPECT_EQ(os::shellOpen("http://a", "/tmp"), 7);
    EXPECT_EQ(seenText, "http://a");
    EXPECT_EQ(seenDir, "/tmp");
    EXPECT_FALSE(ran());

    // A null handler brings the default back, which starts the opener found on PATH again.
    os::setShellOpenHandler(nullptr);
    EXPECT_EQ(os::shellOpen("http://b", ""), os::kShellOpened);
    EXPECT_TRUE(ran());
}

} // namespace
