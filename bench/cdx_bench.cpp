// Compound index benchmarks on a link-table shaped index of three tags: two
// numeric 8-byte keys (URL_ID, TEM_ID) and the 22-byte character key
// STR(TEM_ID,11)+STR(URL_ID,11), built with N entries per tag.
//
// Targets: one link row appended to a three-tag table (DBF record plus three
// tag inserts) under 15 us, so the three inserts well under 8 us; a bulk build
// of 3 x 300,000 entries within a few tens of ms.
#include "engine/cdx_index.h"
#include "engine/index_key.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace engine;

namespace {

constexpr int kTopics = 2000;

// STR(v, 11): right-aligned in 11 characters.
std::string str11(uint32_t v)
{
    std::string s(11, ' ');
    size_t at = 11;
    do {
        s[--at] = char('0' + v % 10);
        v /= 10;
    } while (v && at > 0);
    return s;
}

std::string compositeKey(uint32_t topic, uint32_t url) { return str11(topic) + str11(url); }

uint32_t topicOf(uint32_t url) { return url * 2654435761u % kTopics + 1; }

class BenchDir {
public:
    BenchDir()
    {
        std::string tmpl = (fs::temp_directory_path() / "linvora-cdx-bench-XXXXXX").string();
        if (!mkdtemp(tmpl.data()))
            std::abort();
        m_dir = tmpl;
    }
    ~BenchDir() { fs::remove_all(m_dir); }
    const fs::path& dir() const { return m_dir; }

private:
    fs::path m_dir;
};

// Entries of the three tags for link rows 1..n (record n holds URL_ID n).
std::vector<TagEntries> linkEntries(uint32_t n)
{
    std::vector<TagEntries> tags(3);
    tags[0].info = {"URL_ID", "URL_ID", "", 8, KeyType::Numeric, false, false};
    tags[1].info = {"TEM_ID", "TEM_ID", "", 8, KeyType::Numeric, false, false};
    tags[2].info = {"TEM_URL", "STR(TEM_ID,11)+STR(URL_ID,11)", "", 22, KeyType::Character, false, false};
    for (auto& t : tags) {
        t.keys.reserve(size_t(n) * t.info.keyLength);
        t.recnos.reserve(n);
    }
    for (uint32_t r = 1; r <= n; ++r) {
        tags[0].keys += numericKey(r);
        tags[0].recnos.push_back(r);
    }
    // Sorted by (topic, record): bucket the records by topic.
    std::vector<std::vector<uint32_t>> byTopic(kTopics + 1);
    for (uint32_t r = 1; r <= n; ++r)
        byTopic[topicOf(r)].push_back(r);
    for (uint32_t topic = 1; topic <= kTopics; ++topic)
        for (uint32_t r : byTopic[topic]) {
            tags[1].keys += numericKey(topic);
            tags[1].recnos.push_back(r);
        }
    for (uint32_t topic = 1; topic <= kTopics; ++topic)
        for (uint32_t r : byTopic[topic]) {
            tags[2].keys += compositeKey(topic, r);
            tags[2].recnos.push_back(r);
        }
    return tags;
}

void insertLink(CdxIndex& index, uint32_t url, uint32_t recno)
{
    const uint32_t topic = topicOf(url);
    index.insert(0, numericKey(url), recno);
    index.insert(1, numericKey(topic), recno);
    index.insert(2, compositeKey(topic, url), recno);
}

// New link rows appended at the end: URL_ID = max + 1.
void BM_InsertAppend(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    BenchDir dir;
    CdxIndex index = CdxIndex::create(dir.dir() / "links.CDX", linkEntries(n));
    uint32_t next = n + 1;
    for (auto _ : state) {
        insertLink(index, next, next);
        ++next;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertAppend)
    ->Arg(10000)->Arg(300000)->Arg(1000000)
    ->Iterations(5000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

// Link rows whose URL_ID lands anywhere in the tag.
void BM_InsertRandom(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    BenchDir dir;
    CdxIndex index = CdxIndex::create(dir.dir() / "links.CDX", linkEntries(n));
    std::mt19937 rng(7);
    uint32_t recno = n + 1;
    for (auto _ : state) {
        insertLink(index, rng() % n + 1, recno);
        ++recno;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InsertRandom)
    ->Arg(10000)->Arg(300000)->Arg(1000000)
    ->Iterations(5000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_Seek(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    BenchDir dir;
    CdxIndex index = CdxIndex::create(dir.dir() / "links.CDX", linkEntries(n));
    CdxIndex::Cursor c = index.cursor(2);
    std::mt19937 rng(11);
    for (auto _ : state) {
        const uint32_t url = rng() % n + 1;
        benchmark::DoNotOptimize(c.seek(compositeKey(topicOf(url), url)));
    }
}
BENCHMARK(BM_Seek)->Arg(300000)->Repetitions(5)->Unit(benchmark::kMicrosecond);

void BM_BulkBuild(benchmark::State& state)
{
    const uint32_t n = uint32_t(state.range(0));
    BenchDir dir;
    const std::vector<TagEntries> tags = linkEntries(n);
    CdxIndex index = CdxIndex::create(dir.dir() / "links.CDX", tags);
    for (auto _ : state)
        index.rebuild(tags);
}
BENCHMARK(BM_BulkBuild)->Arg(300000)->Repetitions(5)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
