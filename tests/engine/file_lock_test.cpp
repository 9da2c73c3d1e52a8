/*
 * Checks who may hold a table file open or locked at the same time, and what the errors say. Other
 * programs are played by forked children, because locks taken with F_SETLK belong to a process and
 * never conflict within it. Each test opens the file in the parent first, then lets a child or a
 * second handle try, so the parent's handle must stay open during the attempt.
 */
#include "engine/file_lock.h"

#include "engine/engine_error.h"
#include "file_test_support.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace engine;
using filetest::TempDirTest;
using filetest::writeBytes;

class FileLockTest : public TempDirTest {
protected:
    void SetUp() override
    {
        TempDirTest::SetUp();
        path = dir / "TEM.dbf";
        writeBytes(path, "table");
    }

    // Runs `body` in a child process, as another program would; true when it
    // returned true there.
    template <class F> static bool inChild(F body)
    {
        pid_t pid = fork();
        // _exit ends the child at once, so the test runner state and exit handlers copied from the
        // parent do not run a second time there.
        if (pid == 0)
            _exit(body() ? 0 : 1);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    // Opens the file in a child process; true when that open succeeded.
    bool childCanOpen(OpenMode mode)
    {
        // Any lock the child obtains ends with the child, so an attempt leaves nothing behind for
        // the next one.
        return inChild([&] {
            try {
                LockedFile f = LockedFile::open(path, mode);
                return true;
            } catch (const EngineError&) {
                return false;
            }
        });
    }

    // A write lock on the byte at `offset` through `fd`; whether it was granted.
    static bool lockByte(int fd, off_t offset)
    {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = offset;
        lock.l_len = 1;
        // F_SETLK does not wait: a conflict fails at once, so a refused lock shows as false rather
        // than as a hanging test.
        return fcntl(fd, F_SETLK, &lock) == 0;
    }

    std::filesystem::path path;
};

TEST_F(FileLockTest, ExclusiveOpenKeepsOutEveryOtherOpener)
{
    LockedFile first = LockedFile::open(path, OpenMode::Exclusive);
    for (OpenMode mode : {OpenMode::Exclusive, OpenMode::Shared}) {
        EXPECT_FALSE(childCanOpen(mode));
        try {
            LockedFile second = LockedFile::open(path, mode);
            ADD_FAILURE() << "second open in the same process succeeded";
        } catch (const EngineError& e) {
            EXPECT_STREQ(e.what(), "TEM.dbf: the file is in use by another program");
        }
    }
    // The handle is still in scope here, so it is close itself that has to give up the lock.
    first.close();
    EXPECT_TRUE(childCanOpen(OpenMode::Exclusive));
}

TEST_F(FileLockTest, SharedOpenAdmitsSharedOpenersOnly)
{
    LockedFile first = LockedFile::open(path, OpenMode::Shared);
    EXPECT_TRUE(childCanOpen(OpenMode::Shared));
    EXPECT_FALSE(childCanOpen(OpenMode::Exclusive));
    LockedFile second = LockedFile::open(path, OpenMode::Shared);
    EXPECT_THROW(LockedFile::open(path, OpenMode::Exclusive), EngineError);
}

TEST_F(FileLockTest, SharedOpenLeavesRecordAndHeaderLocksToOthers)
{
    LockedFile shared = LockedFile::open(path, OpenMode::Shared);
    EXPECT_TRUE(inChild([&] {
        int fd = ::open(path.c_str(), O_RDWR);
        // These offsets lie far past the five bytes of the file, which byte-range locks allow.
        // Record 1 is one below the header byte, at 0x7FFFFFFD.
        bool record = lockByte(fd, 0x7FFFFFFE - 1); // record 1
        bool header = lockByte(fd, 0x7FFFFFFE);
        return record && header;
    }));
}

TEST_F(FileLockTest, ExclusiveOpenBlocksRecordLocksOfOtherPrograms)
{
    LockedFile exclusive = LockedFile::open(path, OpenMode::Exclusive);
    EXPECT_TRUE(inChild([&] {
        int fd = ::open(path.c_str(), O_RDWR);
        bool record = lockByte(fd, 0x7FFFFFFE - 1);
        bool header = lockByte(fd, 0x7FFFFFFE);
        return !record && !header;
    }));
}

TEST_F(FileLockTest, OpenErrorsNameTheFile)
{
    // The inner catch checks the message and throws again. Without that, EXPECT_THROW would see no
    // exception and fail.
    EXPECT_THROW(
        {
            try {
                LockedFile::open(dir / "missing.DBF", OpenMode::Exclusive);
            } catch (const EngineError& e) {
                EXPECT_STREQ(e.what(), "missing.DBF: the file does not exist");
                throw;
            }
        },
        EngineError);
    EXPECT_THROW(
        {
            try {
                // The third argument asks for a new file, so one that is already there is an
                // error.
                LockedFile::open(path, OpenMode::Exclusive, true);
            } catch (const EngineError& e) {
                EXPECT_STREQ(e.what(), "TEM.dbf: the file already exists");
                throw;
            }
        },
        EngineError);
}

TEST_F(FileLockTest, ShortReadNamesTheOffset)
{
    LockedFile f = LockedFile::open(path, OpenMode::Exclusive);
    char buf[10];
    // The file holds the five bytes "table", so three remain from offset 2. readSome reports that
    // count, while readAt must fill all ten bytes and names offset 5, where the data ended.
    EXPECT_EQ(f.readSome(2, buf, sizeof buf), 3u);
    try {
        f.readAt(2, buf, sizeof buf);
        FAIL();
    } catch (const EngineError& e) {
        EXPECT_STREQ(e.what(), "TEM.dbf: unexpected end of file at offset 5");
    }
}
