// A child process runs random writes on a table and is killed at random
// points. The files must then open, a reindex must leave them sound, and every
// operation the child reported complete must be in them.
#include "engine/table.h"
#include "tests/engine/table_test_support.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <random>
#include <sstream>

#include <sys/wait.h>
#include <unistd.h>

using namespace engine;
using namespace tabletest;

namespace {

struct Row {
    std::string name;
    std::string memo;
    bool operator==(const Row&) const = default;
};

std::vector<FieldDef> crashFields()
{
    return {{"ID", FieldType::Numeric, 11, 0}, {"NAME", FieldType::Character, 20, 0}, {"DESCR", FieldType::Memo, 10, 0}};
}

// The journal carries just length and letter, and both processes rebuild the text from them: 3 and
// 2 give "ccc". Length 0 gives an empty memo.
std::string memoText(int length, int letter) { return std::string(size_t(length), char('a' + letter)); }

// Live rows of the table by ID.
std::map<int, Row> liveRows(const Table& t, std::vector<std::string>& faults)
{
    std::map<int, Row> rows;
    for (uint32_t r = 1; r <= t.recordCount(); ++r) {
        std::string raw = t.readRecord(r);
        if (Table::isDeleted(raw))
            continue;
        int id = int(*t.getNumber(raw, 0));
        // The map holds one row per ID, so a second live row would silently replace the first; it
        // is noted as a fault before that happens.
        if (rows.count(id))
            faults.push_back("ID " + std::to_string(id) + " is live twice");
        rows[id] = {t.getText(raw, 1), t.getText(raw, 2)};
    }
    return rows;
}

// Runs in the forked process and keeps a journal in the pipe: a "B" line before each operation,
// "E" once it has returned, "X" with the text of an exception. It leaves through _exit, so the
// copied test runner does not go on in the child.
[[noreturn]] void runChild(const std::filesystem::path& dir, int out, uint32_t seed)
{
    // The line goes straight to write() with no buffer in this process, so what was reported can
    // still be read from the pipe after SIGKILL.
    auto say = [&](const std::string& line) {
        std::string l = line + "\n";
        if (::write(out, l.data(), l.size()) != ssize_t(l.size()))
            ::_exit(3);
    };
    try {
        Table t = Table::open(dir, "CRASH.DBF", {OpenMode::Exclusive, CharType::Ansi});
        t.reindex(); // as the program does at start
        std::mt19937 rng(seed);
        std::map<int, uint32_t> live; // ID -> record number
        int nextId = 1;
        // Maps live IDs to their current record numbers. Deleted rows still raise nextId: with ID
        // 3 live and ID 9 deleted, the next row gets 10.
        auto scan = [&] {
            live.clear();
            for (uint32_t r = 1; r <= t.recordCount(); ++r) {
                std::string raw = t.readRecord(r);
                int id = int(*t.getNumber(raw, 0));
                nextId = std::max(nextId, id + 1);
                if (!Table::isDeleted(raw))
                    live[id] = r;
            }
        };
        scan();
        // Needs a non-empty map because of the modulo; the append branch below takes over when
        // live is empty.
        auto randomLive = [&]() -> std::pair<int, uint32_t> {
            auto it = live.begin();
            std::advance(it, long(rng() % live.size()));
            return *it;
        };
        for (int op = 0; op < 20000; ++op) {
            // Out of 100 picks, 40 append, 25 rewrite name and memo, 15 the memo alone, 19 delete
            // and 1 packs.
            unsigned pick = rng() % 100;
            std::string name = "n" + std::to_string(rng() % 100000);
            int length = int(rng() % 300), letter = int(rng() % 26);
            if (pick < 40 || live.empty()) {
                int id = nextId++;
                say("B A " + std::to_string(id) + " " + name + " " + std::to_string(length) + " " + std::to_string(letter));
                std::string raw = t.blankRecord();
                t.setNumber(raw, 0, id);
                t.setText(raw, 1, name);
                live[id] = t.append(raw, {{2, memoText(length, letter)}});
            } else if (pick < 80) {
                auto [id, recno] = randomLive();
                // A memo-only update puts the stored name in its journal line, so the parent can
                // replay an update as a whole row.
                bool memoOnly = pick >= 65;
                std::string raw = t.readRecord(recno);
                if (memoOnly)
                    name = t.getText(raw, 1);
                say("B U " + std::to_string(id) + " " + name + " " + std::to_string(length) + " " + std::to_string(letter));
                t.setText(raw, 1, name);
                t.update(recno, raw, {{2, memoText(length, letter)}});
            } else if (pick < 99) {
                auto [id, recno] = randomLive();
                say("B D " + std::to_string(id));
                t.setDeleted(recno, true);
                live.erase(id);
            } else {
                say("B P");
                t.pack();
                // pack renumbers the records, so the numbers in live must be read again before the
                // next operation uses them.
                scan();
            }
            say("E");
        }
    } catch (const std::exception& e) {
        say(std::string("X ") + e.what());
    }
    ::_exit(0);
}

TEST(TableCrash, KilledAtRandomPointsLosesNoCompletedOperation)
{
    TempDir dir;
    Table::create(dir.path(), "CRASH.DBF", crashFields(), {{"ID", "ID", ""}, {"NAME", "NAME", ""}}, CharType::Ansi);
    std::map<int, Row> model; // live rows the journal vouches for
    std::mt19937 rng(2024);
    int completedOps = 0;

    for (int round = 0; round < 30; ++round) {
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            ::close(fds[0]);
            // This rng() advances the child's copy of the generator alone. The parent's own draw
            // for the sleep moves its sequence on, which gives the next round's child another
            // seed.
            runChild(dir.path(), fds[1], rng());
        }
        ::close(fds[1]);
        ::usleep(useconds_t(3000 + rng() % 40000));
        ::kill(pid, SIGKILL);
        int status = 0;
        ::waitpid(pid, &status, 0);
        std::string journal;
        char buf[65536];
        // The child has been reaped and the parent's write end is closed, so read returns 0 once
        // the pipe is drained. A child that filled the pipe just waits in write until it is
        // killed.
        for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;)
            journal.append(buf, size_t(n));
        ::close(fds[0]);

        // Replay the journal: completed operations into the model; the last
        // one begun and not completed may or may not have happened.
        std::istringstream lines(journal);
        std::string line, inFlight;
        for (std::string l; std::getline(lines, l);) {
            ASSERT_NE(l[0], 'X') << "round " << round << ": " << l;
            if (l == "E") {
                // "B U 12 n501 3 2" sets model[12] to {"n501", "ccc"}. A "D" line ends after the
                // ID, and "B P" leaves the model alone, since a pack must not change a live row.
                std::istringstream op(inFlight);
                std::string b, kind;
                int id = 0, length = 0, letter = 0;
                std::string name;
                op >> b >> kind >> id >> name >> length >> letter;
                if (kind == "A" || kind == "U")
                    model[id] = {name, memoText(length, letter)};
                else if (kind == "D")
                    model.erase(id);
                inFlight.clear();
                ++completedOps;
            } else {
                inFlight = l;
            }
        }

        SCOPED_TRACE("round " + std::to_string(round) + ", in flight: " + inFlight);
        Table t = Table::open(dir.path(), "CRASH.DBF", {OpenMode::Exclusive, CharType::Ansi});
        t.reindex();
        ASSERT_EQ(t.check(), std::vector<std::string>{});
        std::vector<std::string> faults;
        std::map<int, Row> files = liveRows(t, faults);
        EXPECT_EQ(faults, std::vector<std::string>{});

        // 0 means no row is in doubt, as IDs start at 1. It stays 0 for an interrupted pack too,
        // so then every model row is compared.
        int flightId = 0;
        std::string kind;
        if (!inFlight.empty()) {
            std::istringstream op(inFlight);
            std::string b;
            op >> b >> kind >> flightId;
        }
        for (const auto& [id, row] : model) {
            if (id == flightId)
                continue;
            auto it = files.find(id);
            ASSERT_NE(it, files.end()) << "ID " << id << " lost";
            EXPECT_EQ(it->second, row) << "ID " << id;
        }
        for (const auto& [id, row] : files)
            EXPECT_TRUE(id == flightId || model.count(id)) << "ID " << id << " appeared";
        // The interrupted operation is whatever the files now say.
        if (flightId) {
            if (files.count(flightId))
                model[flightId] = files[flightId];
            else
                model.erase(flightId);
        }
        if (HasFailure())
            return;
    }
    // Guards against a run that passes because the children were killed before they did much work.
    EXPECT_GT(completedOps, 100);
}

} // namespace
