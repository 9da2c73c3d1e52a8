// Data-set layer benchmarks over a generated catalogue of size M (100,000
// URLs, 300,000 topic links, 2,000 topics), written through the engine into a
// temporary directory once per run. Set LINVORA_BENCH_DIR to an existing
// catalogue (e.g. one made by `linvora-bench generate DIR --size M`) to use it
// instead; an empty directory there receives the generated catalogue and keeps
// it for the next run.
//
// Targets: a tick's re-read of the filtered URL list, 16 ms; a search-box
// locate matching near the end, 3 ms; first .. eof in a tag's order, 4 ms for
// 10^5 rows and 50 ms for 10^6.
#include "dataset/connection.h"
#include "dataset/table.h"
#include "engine/table.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

constexpr int kUrls = 100000;
constexpr int kLinks = 300000;
constexpr int kTopics = 2000;

std::string urlOf(int id)
{
    return "http://host" + std::to_string(id) + ".example.org/page/" + std::to_string(id * 7 % 1000);
}

void createUrlTable(const fs::path& dir, int count)
{
    using engine::FieldType;
    engine::Table::create(dir, "urls.DBF",
                          {{"URL", FieldType::Character, 100, 0, 0},
                           {"NAME", FieldType::Character, 100, 0, 0},
                           {"DESCR", FieldType::Memo, 10, 0, 0},
                           {"ADRESTYPE", FieldType::Character, 10, 0, 0},
                           {"URL_ID", FieldType::Numeric, 11, 0, 0}},
                          {{"URL", "URL", ""}, {"URL_ID", "URL_ID", ""}, {"NAME", "NAME", ""},
                           {"ADRESTYPE", "ADRESTYPE", ""}},
                          engine::CharType::Oem);
    engine::TableOptions o;
    o.charType = engine::CharType::Oem;
    engine::Table t = engine::Table::open(dir, "urls.DBF", o);
    const int url = t.fieldIndex("URL"), name = t.fieldIndex("NAME"), type = t.fieldIndex("ADRESTYPE"),
              id = t.fieldIndex("URL_ID");
    for (int i = 1; i <= count; ++i) {
        std::string raw = t.blankRecord();
        t.setText(raw, url, urlOf(i));
        t.setText(raw, name, "Страница номер " + std::to_string(i));
        t.setText(raw, type, std::to_string(i % 7 + 1));
        t.setNumber(raw, id, i);
        t.append(raw);
    }
}

void generate(const fs::path& dir)
{
    using engine::FieldType;
    createUrlTable(dir, kUrls);
    engine::Table::create(dir, "URLIN.DBF",
                          {{"TEM_ID", FieldType::Numeric, 11, 0, 0}, {"URL_ID", FieldType::Numeric, 11, 0, 0}},
                          {{"TEMURL", "STR(TEM_ID,11)+STR(URL_ID,11)", ""},
                           {"TEM_ID", "TEM_ID", ""},
                           {"TEM_URL", "URL_ID", ""}},
                          engine::CharType::Ansi);
    engine::Table in = engine::Table::open(dir, "URLIN.DBF", {});
    std::mt19937 random(20240611);
    std::uniform_int_distribution<int> topic(1, kTopics), url(1, kUrls);
    for (int i = 0; i < kLinks; ++i) {
        std::string raw = in.blankRecord();
        in.setNumber(raw, 0, topic(random));
        in.setNumber(raw, 1, url(random));
        in.append(raw);
    }
}

struct Catalogue {
    fs::path dir;
    bool owned = false;
    Catalogue()
    {
        if (const char* given = std::getenv("LINVORA_BENCH_DIR")) {
            // Kept between runs: generated there when it holds no catalogue yet.
            dir = given;
            if (!fs::exists(dir / "urls.DBF")) {
                fs::create_directories(dir);
                generate(dir);
            }
            return;
        }
        dir = fs::temp_directory_path() / ("linvora_dataset_bench_" + std::to_string(getpid()));
        fs::create_directories(dir);
        owned = true;
        generate(dir);
    }
    ~Catalogue()
    {
        if (owned) {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    }
};

Catalogue& catalogue()
{
    static Catalogue c;
    return c;
}

std::string tickedTopicsFilter()
{
    std::string text;
    for (int topic = 100; topic < 1100; topic += 100)
        text += (text.empty() ? "(TEM_ID=" : " OR (TEM_ID=") + std::to_string(topic) + ")";
    return text;
}

// A tick with the topic filter on: the link table's filter is set again, and
// the URL list re-reads every row that passes, each tested by one keyed
// search of the link table.
void BM_FilteredUrlListReread(benchmark::State& state)
{
    dataset::Connection connection(catalogue().dir);
    dataset::Table links(&connection, "URLIN.DBF");
    dataset::Table urls(&connection, "urls.DBF");
    urls.setCharType(engine::CharType::Oem);
    urls.setFilter("not deleted()");
    urls.setFiltered(true);
    links.open();
    links.setIndexName("TEM_ID");
    urls.open();
    urls.setIndexName("URL_ID");
    dataset::Field& urlId = urls.fieldByName("URL_ID");
    urls.onFilterRecord = [&](dataset::Table&, bool& accept) { accept = links.locate("URL_ID", urlId.asFloat()); };
    const std::string filter = tickedTopicsFilter();
    size_t rows = 0;
    for (auto _ : state) {
        links.setFiltered(false);
        links.setFilter(filter);
        links.setFiltered(true);
        urls.setFiltered(false);
        urls.setFiltered(true);
        rows = urls.passingRecords().size();
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}
BENCHMARK(BM_FilteredUrlListReread)->Unit(benchmark::kMillisecond);

// A keystroke in a search box: ignore case, partial key, the first match in
// URL_ID order standing near the end.
void BM_SearchBoxLocateNearTheEnd(benchmark::State& state)
{
    dataset::Connection connection(catalogue().dir);
    dataset::Table urls(&connection, "urls.DBF");
    urls.setCharType(engine::CharType::Oem);
    urls.setFilter("not deleted()");
    urls.setFiltered(true);
    urls.open();
    urls.setIndexName("URL_ID");
    const bool byName = state.range(0) == 1;
    const std::string key = byName ? "СТРАНИЦА НОМЕР 99990" : "HTTP://HOST99990.";
    for (auto _ : state) {
        bool found = urls.locate(byName ? "NAME" : "URL", key, {true, true});
        benchmark::DoNotOptimize(found);
        if (!found)
            state.SkipWithError("no match");
    }
}
BENCHMARK(BM_SearchBoxLocateNearTheEnd)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void walk(benchmark::State& state, const fs::path& dir)
{
    dataset::Connection connection(dir);
    dataset::Table urls(&connection, "urls.DBF");
    urls.setCharType(engine::CharType::Oem);
    urls.open();
    urls.setIndexName("URL_ID");
    size_t rows = 0;
    for (auto _ : state) {
        rows = 0;
        for (urls.first(); !urls.eof(); urls.next())
            ++rows;
        benchmark::DoNotOptimize(rows);
    }
    state.counters["rows"] = double(rows);
}

void BM_WalkTagOrder100k(benchmark::State& state)
{
    walk(state, catalogue().dir);
}
BENCHMARK(BM_WalkTagOrder100k)->Unit(benchmark::kMillisecond);

void BM_WalkTagOrder1M(benchmark::State& state)
{
    static struct Big {
        fs::path dir = fs::temp_directory_path() / ("linvora_dataset_bench_1m_" + std::to_string(getpid()));
        Big()
        {
            fs::create_directories(dir);
            createUrlTable(dir, 1000000);
        }
        ~Big()
        {
            std::error_code ec;
            fs::remove_all(dir, ec);
        }
    } big;
    walk(state, big.dir);
}
BENCHMARK(BM_WalkTagOrder1M)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
