// linvora-bench generate DIR --size S|M|L   writes a catalogue
// linvora-bench [benchmark options]          runs the engine benchmarks
//
// The benchmarks use catalogues cached in $TMPDIR (linvora-bench-M, ...),
// generated on first use; L is only measured when it was generated there
// (linvora-bench generate $TMPDIR/linvora-bench-L --size L).
// Benchmarks that write work on copies in scratch directories.
#include "bench/catalogue_generator.h"
#include "engine/engine_error.h"
#include "engine/index_key.h"
#include "engine/table.h"
#include "tools/catalogue_schema.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;
using engine::OpenMode;
using engine::Table;

namespace {

fs::path cacheRoot()
{
    // An empty TMPDIR counts as unset.
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
}

// The cached catalogue of that size, generated when missing (L only on request).
fs::path catalogue(const std::string& size, bool generate = true)
{
    fs::path dir = cacheRoot() / ("linvora-bench-" + size);
    // The marker is written after everything else, so a directory without it is the remains of an
    // interrupted run and is wiped below. It says nothing about how the data was made: after a
    // change to the generator, delete the cached directory to get new data.
    if (fs::exists(dir / ".complete"))
        return dir;
    // The empty path tells the caller that there is no such catalogue.
    if (!generate)
        return {};
    fs::remove_all(dir);
    fs::create_directories(dir);
    // The optional is dereferenced unchecked, so size must be a name that catalogueSize knows.
    bench::generateCatalogue(dir, *bench::catalogueSize(size));
    std::ofstream(dir / ".complete").put('\n');
    return dir;
}

// Same marker protocol as catalogue(), with one cached directory per row count.
fs::path linkTable(uint32_t rows)
{
    fs::path dir = cacheRoot() / ("linvora-bench-links-" + std::to_string(rows));
    if (fs::exists(dir / ".complete"))
        return dir;
    fs::remove_all(dir);
    fs::create_directories(dir);
    bench::generateLinkTable(dir, rows);
    std::ofstream(dir / ".complete").put('\n');
    return dir;
}

// A fresh copy of one table's files (any case) from `from`.
fs::path scratchCopy(const fs::path& from, const std::string& base)
{
    // One directory per process: a second call deletes the first copy, so a benchmark has to be
    // done with its copy before the next one starts.
    fs::path dir = cacheRoot() / ("linvora-bench-scratch-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(from)) {
        std::string name = entry.path().stem().string();
        // Comparing the stem takes every file of the table whatever its extension, and leaves
        // .complete behind.
        if (strcasecmp(name.c_str(), base.c_str()) == 0)
            fs::copy_file(entry.path(), dir / entry.path().filename());
    }
    return dir;
}

// Positions as used in this program: 0 topics, 1 link types, 2 topic links, 3 URLs.
const schema::TableSchema& tableSchema(int i) { return schema::catalogueTables()[size_t(i)]; }

Table openTable(const fs::path& dir, int i)
{
    return Table::open(dir, tableSchema(i).fileName, {OpenMode::Exclusive, tableSchema(i).charType});
}

void openReindexTable(benchmark::State& state, std::string size, int i)
{
    // M is generated when missing; L is looked up but not made.
    fs::path dir = catalogue(size, size != "L");
    if (dir.empty()) {
        state.SkipWithError("catalogue L not generated");
        return;
    }
    // The table lives inside the loop, so opening, reindexing and closing are all part of the
    // measured time.
    for (auto _ : state) {
        Table t = openTable(dir, i);
        t.reindex();
    }
}

void openReindexCatalogue(benchmark::State& state, std::string size)
{
    fs::path dir = catalogue(size, size != "L");
    if (dir.empty()) {
        state.SkipWithError("catalogue L not generated");
        return;
    }
    // One iteration covers all four tables, each closed before the next is opened, so the reported
    // time is the sum for the catalogue.
    for (auto _ : state) {
        // In the program's order: link types, topic links, URLs, topics.
        for (int i : {1, 2, 3, 0}) {
            Table t = openTable(dir, i);
            t.reindex();
        }
    }
}

void seekTag(benchmark::State& state)
{
    Table links = openTable(catalogue("M"), 2);
    const int tag = links.tagIndex("TEM_URL");
    std::mt19937 rng(1);
    // Keys are built before the timed loop to keep their encoding out of the result. They cover 1
    // to 100000, the URL_ID range of size M.
    std::vector<std::string> keys;
    for (int i = 0; i < 4096; ++i)
        keys.push_back(engine::numericKey(double(rng() % 100000 + 1)));
    Table::Cursor c = links.cursor(tag);
    size_t i = 0;
    for (auto _ : state) {
        // The mask cycles through the keys without a division; it works because 4096 is a power of
        // two, so both numbers must change together.
        benchmark::DoNotOptimize(c.seekKey(keys[i++ & 4095]));
        benchmark::DoNotOptimize(c.recno());
    }
}

// Appends to a scratch copy, so the cached source keeps its row count for later runs. The inner
// block closes the table before its directory is removed.
void appendLink(benchmark::State& state, fs::path source)
{
    fs::path dir = scratchCopy(source, "URLIN");
    {
        Table links = openTable(dir, 2);
        const int tem = links.fieldIndex("TEM_ID"), url = links.fieldIndex("URL_ID");
        std::mt19937 rng(3);
        std::string raw = links.blankRecord();
        for (auto _ : state) {
            // Drawing the values and setting the fields are left out of the time, which leaves the
            // append itself. The ranges are those of size M for every source, the smaller link
            // table included.
            state.PauseTiming();
            links.setNumber(raw, tem, double(rng() % 2000 + 1));
            links.setNumber(raw, url, double(rng() % 100000 + 1));
            state.ResumeTiming();
            links.append(raw);
        }
        // Rows after the run: a source of 10000 with 2000 iterations reports 12000.
        state.counters["rows"] = links.recordCount();
    }
    fs::remove_all(dir);
}

void deleteAndPack(benchmark::State& state)
{
    fs::path dir = scratchCopy(catalogue("M"), "URLIN");
    {
        Table links = openTable(dir, 2);
        std::mt19937 rng(5);
        for (auto _ : state) {
            // Record numbers start at 1. The count is read anew on each pass because pack removes
            // the marked record, so the upper bound shrinks by one each time.
            links.setDeleted(rng() % links.recordCount() + 1, true);
            links.pack();
        }
    }
    fs::remove_all(dir);
}

// With numbered set, a random number from 1 to 100000 is added to the text, so "URL_ID=" becomes
// for example "URL_ID=4711"; otherwise all 256 expressions are the same. They are compiled ahead
// of the timed loop, so parsing is not measured.
void locateExpression(benchmark::State& state, std::string text, bool numbered)
{
    Table links = openTable(catalogue("M"), 2);
    const int tag = links.tagIndex("TEM_ID");
    std::mt19937 rng(9);
    std::vector<engine::Expression> expressions;
    for (int i = 0; i < 256; ++i)
        expressions.push_back(links.compile(numbered ? text + std::to_string(rng() % 100000 + 1) : text));
    Table::Cursor c = links.cursor(tag);
    size_t i = 0;
    for (auto _ : state) {
        // Puts the cursor back to the start of the TEM_ID order, as the search before may have
        // left it elsewhere.
        c.first();
        benchmark::DoNotOptimize(links.locateExpression(expressions[i++ & 255], c));
    }
}

// TEM_ID order jumps around the file; TEM_URL order follows it.
void walkTag(benchmark::State& state, std::string tagName)
{
    Table links = openTable(linkTable(1000000), 2);
    const int tag = links.tagIndex(tagName);
    std::string raw;
    for (auto _ : state) {
        Table::Cursor c = links.cursor(tag);
        uint64_t sum = 0;
        for (bool ok = c.first(); ok; ok = c.next()) {
            links.readRecord(c.recno(), raw);
            // Using a byte of each record gives the read a visible result, so it cannot be dropped
            // as unused. The record must be at least 12 bytes long.
            sum += uint8_t(raw[11]);
        }
        benchmark::DoNotOptimize(sum);
    }
}

int generate(int argc, char** argv)
{
    // Arguments are positional: generate, DIR, --size, then the size. Checking the size here is
    // what makes the dereference below valid.
    if (argc != 5 || std::string_view(argv[3]) != "--size" || !bench::catalogueSize(argv[4])) {
        std::cerr << "usage: linvora-bench generate DIR --size S|M|L\n";
        return 2;
    }
    try {
        // Unlike catalogue(), this does not empty the directory first, so it must not already hold
        // the tables. If generation throws, no marker is written and the exit code is 1; wrong
        // usage gives 2.
        fs::create_directories(argv[2]);
        bench::generateCatalogue(argv[2], *bench::catalogueSize(argv[4]));
        // Marks a finished catalogue, so that the benchmarks can use it as
        // their cache ($TMPDIR/linvora-bench-L is how L gets measured).
        std::ofstream(fs::path(argv[2]) / ".complete").put('\n');
    } catch (const std::exception& e) {
        std::cerr << "linvora-bench: " << e.what() << "\n";
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Handled before the benchmark library sees the arguments, since these are not its options.
    if (argc > 1 && std::string_view(argv[1]) == "generate")
        return generate(argc, argv);

    // In table index order: names[i] labels the table that openTable opens for i.
    const char* names[] = {"TEM", "TYPE", "URLIN", "urls"};
    for (std::string size : {"M", "L"}) {
        // Leaves the L benchmarks out of the list altogether when that catalogue is absent.
        if (size == "L" && catalogue("L", false).empty())
            continue;
        for (int i = 0; i < 4; ++i)
            benchmark::RegisterBenchmark(("OpenReindex/" + size + "/" + names[i]).c_str(), openReindexTable, size, i)
                ->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark(("OpenReindex/" + size + "/catalogue").c_str(), openReindexCatalogue, size)
            ->Unit(benchmark::kMillisecond);
    }
    benchmark::RegisterBenchmark("SeekTag/M/TEM_URL", seekTag);
    // The lambda delays linkTable until the benchmark runs, so listing or filtering benchmarks
    // does not generate tables. The fixed iteration count makes the table grow by the same number
    // of rows in each run.
    benchmark::RegisterBenchmark("AppendLink/10^4", [](benchmark::State& s) { appendLink(s, linkTable(10000)); })
        ->Iterations(2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("AppendLink/M", [](benchmark::State& s) { appendLink(s, catalogue("M")); })
        ->Iterations(2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("AppendLink/10^6", [](benchmark::State& s) { appendLink(s, linkTable(1000000)); })
        ->Iterations(2000)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("DeleteAndPack/M/URLIN", deleteAndPack)->Iterations(10)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("LocateExpression/M/URLIN/URL_ID=n", locateExpression, std::string("URL_ID="), true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("LocateExpression/M/URLIN/topics", locateExpression,
                                 std::string("(TEM_ID=5) OR (TEM_ID=1999)"), false)
        ->Unit(benchmark::kMicrosecond);
    // No row can meet both conditions, so this measures a search that fails.
    benchmark::RegisterBenchmark("LocateExpression/M/URLIN/none", locateExpression,
                                 std::string("TEM_ID=1 and TEM_ID=2"), false)
        ->Unit(benchmark::kMillisecond);
    // Both walks read the same cached table of 1000000 rows, so the difference between them comes
    // from the tag order.
    for (std::string tag : {"TEM_ID", "TEM_URL"})
        benchmark::RegisterBenchmark(("WalkTag/10^6/" + tag).c_str(), walkTag, tag)->Unit(benchmark::kMillisecond);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
