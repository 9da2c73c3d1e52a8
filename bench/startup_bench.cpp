// linvora-bench-startup: the topic tree store on 10,000 topics, and the main
// window's creation on the M catalogue (L when $TMPDIR/linvora-bench-L exists):
// FormCreate, the first show and the events it causes, until the window shows
// the filled topic tree and the URL list on its first row.
//
// Catalogues are the cached ones of linvora-bench ($TMPDIR/linvora-bench-M, made
// on first use); the window works on a scratch copy, since creation reindexes.
#include "bench/catalogue_generator.h"
#include "catalogue/Unit1.h"
#include "catalogue/topic_tree_store.h"
#include "dataset/connection.h"
#include "dataset/table.h"
#include "engine/table.h"
#include "tools/catalogue_schema.h"
#include "ui/application.h"
#include "ui/tree_view.h"

#include <benchmark/benchmark.h>

#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <random>

namespace fs = std::filesystem;

namespace {

fs::path cacheRoot()
{
    const char* tmp = std::getenv("TMPDIR");
    return fs::path(tmp && *tmp ? tmp : "/tmp");
}

fs::path catalogue(const std::string& size, bool generate)
{
    fs::path dir = cacheRoot() / ("linvora-bench-" + size);
    if (fs::exists(dir / ".complete")) return dir;
    if (!generate) return {};
    fs::remove_all(dir);
    fs::create_directories(dir);
    bench::generateCatalogue(dir, *bench::catalogueSize(size));
    std::ofstream(dir / ".complete").put('\n');
    return dir;
}

fs::path scratchCopy(const fs::path& from, const std::string& name)
{
    fs::path dir = cacheRoot() / ("linvora-startup-bench-" + name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(from))
        if (entry.is_regular_file() && entry.path().filename() != ".complete")
            fs::copy_file(entry.path(), dir / entry.path().filename());
    return dir;
}

// 10,000 topics in tree order: 50 top-level topics, each node with up to 6
// children, names of 20 to 40 Cyrillic and Latin letters.
fs::path topicCatalogue()
{
    fs::path dir = cacheRoot() / "linvora-startup-bench-topics";
    fs::remove_all(dir);
    fs::create_directories(dir);
    schema::createCatalogue(dir);
    engine::Table t = engine::Table::open(dir, "TEM.dbf", {engine::OpenMode::Exclusive, engine::CharType::Ansi});
    std::mt19937 random(7);
    const std::u32string letters = U"абвгдежзиклмнопрстуфхцчшэюяabcdefghijklmnopqrstuvwxyz";
    auto name = [&] {
        std::string s;
        for (int n = 20 + int(random() % 21); n > 0; --n) {
            char32_t c = letters[random() % letters.size()];
            if (c < 0x80) s += char(c);
            else s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
        }
        return s;
    };
    // Breadth first: row i's parent is an earlier row, so the table is in an
    // order the store writes.
    std::vector<uint32_t> parents(10000, 0);
    for (uint32_t i = 50; i < parents.size(); ++i)
        parents[i] = 1 + (i - 50) / 6;
    t.beginBulkLoad();
    for (uint32_t i = 0; i < parents.size(); ++i) {
        std::string raw = t.blankRecord();
        t.setNumber(raw, t.fieldIndex("INID"), double(i + 1));
        t.setNumber(raw, t.fieldIndex("PREIN"), double(parents[i]));
        t.setText(raw, t.fieldIndex("INNAME"), name());
        t.append(raw);
    }
    t.endBulkLoad();
    return dir;
}

struct TopicFixture {
    TopicFixture() : connection(topicCatalogue()), table(&connection, "TEM.dbf")
    {
        connection.connect();
        table.open();
    }
    dataset::Connection connection;
    dataset::Table table;
};

void BM_LoadTopicTree(benchmark::State& state)
{
    TopicFixture f;
    ui::TreeView tree;
    for (auto _ : state) {
        LoadTopicTree(f.table, tree, "INID", "PREIN", "INNAME");
        benchmark::DoNotOptimize(tree.count());
    }
    state.counters["topics"] = tree.count();
}
BENCHMARK(BM_LoadTopicTree)->Unit(benchmark::kMillisecond);

void BM_SaveTopicTree(benchmark::State& state)
{
    TopicFixture f;
    ui::TreeView tree;
    LoadTopicTree(f.table, tree, "INID", "PREIN", "INNAME");
    for (auto _ : state)
        SaveTopicTree(f.table, tree, "INID", "PREIN", "INNAME");
    state.counters["topics"] = tree.count();
}
BENCHMARK(BM_SaveTopicTree)->Unit(benchmark::kMillisecond);

void startUp(benchmark::State& state, const std::string& size)
{
    const fs::path source = catalogue(size, size != "L");
    if (source.empty()) {
        state.SkipWithError(("no catalogue " + size + " in " + cacheRoot().string()).c_str());
        return;
    }
    const fs::path dir = scratchCopy(source, size);
    const fs::path before = fs::current_path();
    fs::current_path(dir);
    for (auto _ : state) {
        auto* form = new TForm1;
        form->showMaximized();
        QApplication::processEvents();
        benchmark::DoNotOptimize(form->TreeView1->count());
        state.PauseTiming();
        if (form->TreeView1->count() == 0 || form->QelUrls.recNo() <= 0) state.SkipWithError("the catalogue did not open");
        delete form; // closes the tables without the saving of a user's close
        QApplication::processEvents();
        state.ResumeTiming();
    }
    fs::current_path(before);
}

// The share of start-up that rebuilds the indexes: the four tables opened and
// reindexed as the main window's creation does it, nothing shown.
void reindexTables(benchmark::State& state, const std::string& size)
{
    const fs::path source = catalogue(size, size != "L");
    if (source.empty()) {
        state.SkipWithError(("no catalogue " + size + " in " + cacheRoot().string()).c_str());
        return;
    }
    const fs::path dir = scratchCopy(source, size);
    for (auto _ : state) {
        dataset::Connection connection(dir);
        connection.connect();
        dataset::Table type(&connection, "TYPE.DBF");
        dataset::Table links(&connection, "URLIN.DBF");
        dataset::Table urls(&connection, "urls.DBF");
        dataset::Table topics(&connection, "TEM.dbf");
        urls.setCharType(engine::CharType::Oem);
        urls.setFilter("not deleted()");
        urls.setFiltered(true);
        for (dataset::Table* t : {&type, &links, &urls, &topics}) {
            t->open();
            t->reindex();
        }
        state.PauseTiming();
        for (dataset::Table* t : {&type, &links, &urls, &topics})
            t->close();
        state.ResumeTiming();
    }
}

void BM_StartUpReindexM(benchmark::State& state)
{
    reindexTables(state, "M");
}
BENCHMARK(BM_StartUpReindexM)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StartUpReindexL(benchmark::State& state)
{
    reindexTables(state, "L");
}
BENCHMARK(BM_StartUpReindexL)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_StartUpM(benchmark::State& state)
{
    startUp(state, "M");
}
BENCHMARK(BM_StartUpM)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_StartUpL(benchmark::State& state)
{
    startUp(state, "L");
}
BENCHMARK(BM_StartUpL)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ui::Application application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
