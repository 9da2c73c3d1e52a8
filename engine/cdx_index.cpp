/*
 * Reads, edits and builds compound index files: a tag directory and one B-tree per tag, ordered by
 * key bytes and then record number. IndexFile maps the locked file, the codec turns pages into
 * Node values and back, and Impl caches nodes by page offset and walks from a tag's root to a
 * leaf. insert() first tries to edit an undecoded leaf page, then page and cached node together,
 * and last re-encodes through settle(), which splits or frees nodes and corrects their parents.
 * Whole files are planned by planTree(), written into a memory image and swapped in by
 * replaceFile(). refresh() may reload the tags, so a TagState reference is taken after it.
 */
#include "engine/cdx_index.h"

#include "engine/byte_io.h"
#include "engine/cdx_format.h"
#include "engine/engine_error.h"

#include <algorithm>
#include <bit>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <set>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace engine {

using namespace cdx;

// ---------------------------------------------------------------------------
// Node codec

namespace cdx {

// Gives the number of binary digits in value: 0 needs 0, 10 needs 4, 240 needs 8 and 256 needs 9.
uint8_t bitsFor(uint64_t value)
{
    uint8_t bits = 0;
    while (value) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// Chooses the narrowest entry, from three bytes up, whose bits hold a record number and two counts
// of up to keyLength each. Spare bits go to the record number. For key length 10 a count takes 4
// bits, so three bytes leave 24 - 8 = 16 record bits; a request for 17 moves to four bytes and
// yields 24.
LeafLayout leafLayout(uint16_t keyLength, uint8_t recBits)
{
    uint8_t countBits = bitsFor(keyLength);
    uint8_t bytes = 3;
    while (8 * bytes - 2 * countBits < recBits)
        ++bytes;
    // The record width can come out above 32: key length 3 with 32 bits asked for takes five bytes
    // and leaves 40 - 4 = 36. Code that uses the width as a shift or a mask has to allow for that.
    return LeafLayout{uint8_t(8 * bytes - 2 * countBits), countBits, countBits, bytes};
}

namespace {

// Shifting a 32-bit value by 32 or more is undefined in C++, so such widths get the full mask
// directly.
uint32_t maskFor(unsigned bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }
// A shift by 64 is undefined too, and a page may reach it: record and duplicate widths that add up
// to 64 leave a trailing width of 0, which must read as 0.
uint64_t shiftRight(uint64_t v, unsigned s) { return s >= 64 ? 0 : v >> s; }

static_assert(std::endian::native == std::endian::little, "the key comparisons below read words little-endian");

// Copying through memcpy allows a key to start at an odd address, where a cast to a 64-bit pointer
// would not be valid.
uint64_t word(const char* p)
{
    uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

// Pad bytes at the end of a key.
unsigned trailOf(const char* key, unsigned k, char pad)
{
    // The multiplication repeats the pad byte in eight positions, so a blank (0x20) becomes
    // 0x2020202020202020 and eight key bytes are compared at once.
    const uint64_t pads = 0x0101010101010101ull * static_cast<unsigned char>(pad);
    unsigned t = 0;
    while (t + 8 <= k) {
        const uint64_t diff = word(key + k - t - 8) ^ pads;
        // On a little-endian machine the last key byte is the highest byte of the word, so leading
        // zero bits count matching pads from the end. For "AB" and six blanks the topmost
        // difference is 0x42 ^ 0x20 = 0x62 in byte 1, which leaves 49 leading zeros, and 49 >> 3 =
        // 6 pads.
        if (diff)
            return t + unsigned(std::countl_zero(diff) >> 3);
        t += 8;
    }
    // Fewer than eight bytes are left here, and a word read would start before the key.
    while (t < k && key[k - 1 - t] == pad)
        ++t;
    return t;
}

// Length of the common prefix of a and b, at most cap.
unsigned commonPrefix(const char* a, const char* b, unsigned cap)
{
    unsigned n = 0;
    while (n + 8 <= cap) {
        const uint64_t diff = word(a + n) ^ word(b + n);
        // The first differing byte is the lowest nonzero byte of the word, so trailing zero bits
        // are counted here, the opposite of trailOf().
        if (diff)
            return n + unsigned(std::countr_zero(diff) >> 3);
        n += 8;
    }
    while (n < cap && a[n] == b[n])
        ++n;
    return n;
}

// Works out how entry i is shortened on the page: bytes shared with the entry before it and pad
// bytes at its end. The first entry gets no duplicate count, because a reader has nothing to copy
// from.
void dupTrail(const Node& n, size_t i, unsigned& dup, unsigned& trail)
{
    const unsigned k = n.keyLength;
    const char* key = n.key(i);
    trail = trailOf(key, k, n.pad);
    // Capping the prefix at k - trail keeps dup + trail within k, which the decoders insist on.
    // When "AB" padded to 8 follows an equal key, trail is 6 and dup 2, so no key bytes are
    // stored.
    dup = i > 0 ? commonPrefix(n.key(i - 1), key, k - trail) : 0;
}

// The record width covers the largest record number present but does not drop below the width the
// node had before, so removing the largest number does not narrow the entries again.
LeafLayout layoutOf(const Node& node)
{
    uint32_t maxRec = 0;
    for (uint32_t r : node.recnos)
        maxRec = std::max(maxRec, r);
    uint8_t need = std::max(bitsFor(maxRec), node.recBits);
    // The clamp matters because recBits may hold a width above 32 handed back by encodeLeaf(),
    // while record numbers themselves have 32 bits.
    return leafLayout(node.keyLength, std::min<uint8_t>(need, 32));
}

std::string hexOffset(uint64_t v)
{
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%llX", static_cast<unsigned long long>(v));
    return buf;
}

// Every entry takes at least three bytes of the entry table.
constexpr size_t kMaxLeafEntries = kLeafSpace / 3;

} // namespace

// Measures the entry table plus the stored key bytes without writing anything. It has to agree
// with the total in encodeLeaf(), since fits() relies on it to decide that a part of a split can
// be written.
size_t leafBytes(const Node& node)
{
    const LeafLayout layout = layoutOf(node);
    size_t total = node.count() * layout.entryBytes;
    for (size_t i = 0; i < node.count(); ++i) {
        unsigned dup, trail;
        dupTrail(node, i, dup, trail);
        total += node.keyLength - dup - trail;
    }
    return total;
}

// Packs a leaf into page, with the entry table growing up from kLeafEntries and the key bytes
// growing down from the page end. The gap between them is not written, so the caller passes a
// zeroed page. When the entries do not fit, it returns false before the first write, which
// settle() takes as the sign to split.
bool encodeLeaf(const Node& node, unsigned char* page, uint8_t* usedRecBits)
{
    const size_t count = node.count();
    // This also guards the two fixed arrays below, which have one slot for each entry a page can
    // hold.
    if (count > kMaxLeafEntries)
        return false;
    // One pass for the duplicate and trailing counts, kept for the encoding.
    uint8_t dups[kMaxLeafEntries], trails[kMaxLeafEntries];
    const LeafLayout layout = layoutOf(node);
    size_t total = count * layout.entryBytes;
    for (size_t i = 0; i < count; ++i) {
        unsigned dup, trail;
        dupTrail(node, i, dup, trail);
        dups[i] = uint8_t(dup);
        trails[i] = uint8_t(trail);
        total += node.keyLength - dup - trail;
    }
    if (total > kLeafSpace)
        return false;
    writeLE16(page + kNodeAttr, node.attr);
    writeLE16(page + kNodeCount, uint16_t(count));
    writeLE32(page + kNodeLeft, node.left);
    writeLE32(page + kNodeRight, node.right);
    // The free field is the gap between the table and the lowest key byte; insertIntoLeaf() later
    // checks it against the entries before it edits the page.
    writeLE16(page + kLeafFree, uint16_t(kLeafSpace - total));
    writeLE32(page + kLeafRecMask, maskFor(layout.recBits));
    page[kLeafDupMask] = uint8_t(maskFor(layout.dupBits));
    page[kLeafTrailMask] = uint8_t(maskFor(layout.trailBits));
    page[kLeafRecBits] = layout.recBits;
    page[kLeafDupBits] = layout.dupBits;
    page[kLeafTrailBits] = layout.trailBits;
    page[kLeafEntryBytes] = layout.entryBytes;
    size_t pos = kPage;
    unsigned char* entry = page + kLeafEntries;
    for (size_t i = 0; i < count; ++i) {
        const unsigned dup = dups[i], trail = trails[i];
        // The record number sits in the lowest bits, then the duplicate count, then the trailing
        // count. With 16 record bits and 4 duplicate bits, record 5, dup 2 and trail 3 give
        // 0x320005, stored low byte first as 05 00 32.
        uint64_t v = uint64_t(node.recnos[i]) | (uint64_t(dup) << layout.recBits)
                     | (uint64_t(trail) << (layout.recBits + layout.dupBits));
        for (unsigned b = 0; b < layout.entryBytes; ++b)
            entry[b] = uint8_t(v >> (8 * b));
        entry += layout.entryBytes;
        const size_t cnt = node.keyLength - dup - trail;
        // The key bytes of later entries lie lower in the page, so a reader finds them by
        // subtracting the lengths of the entries in order.
        pos -= cnt;
        std::memcpy(page + pos, node.key(i) + dup, cnt);
    }
    if (usedRecBits)
        *usedRecBits = layout.recBits;
    return true;
}

// Where a new entry goes in a leaf: its place i among the leaf's count
// entries, the full keys of the entries before and after it (nullptr when
// none), the record number of the one after, and the bytes the entries take.
struct LeafSpot {
    // The number of entries before the insertion; insertIntoLeaf() compares it with the count in
    // the page header.
    size_t count = 0;
    size_t i = 0;
    // Table bytes and key bytes together, counted from the entries themselves and not taken from
    // the free field.
    size_t usedBytes = 0;
    // The keys are full, expanded keys in a buffer apart from the page, because insertIntoLeaf()
    // moves page bytes before it reads nextKey.
    const char* prevKey = nullptr;
    const char* nextKey = nullptr;
    uint32_t nextRecno = 0;
};

// Adds one entry by shifting bytes inside an encoded leaf, changing just the new entry and the one
// after it. The refusals come before the first write, so on false the page is as it was. The
// caller guarantees that key belongs at spot.i and is not there yet.
bool insertIntoLeaf(unsigned char* page, const LeafSpot& spot, unsigned k, char pad, const char* key, uint32_t recno)
{
    const size_t count = spot.count, i = spot.i;
    // An empty leaf is refused and gets encoded anew by settle(), which picks widths to suit its
    // first entry.
    if (count == 0 || i > count || readLE16(page + kNodeCount) != count)
        return false;
    // The entry widths stay those of the page. A record number needing more than r bits is refused
    // below, since widening the field would mean repacking the whole table.
    const unsigned r = page[kLeafRecBits], d = page[kLeafDupBits], tb = page[kLeafTrailBits];
    const unsigned e = page[kLeafEntryBytes];
    const size_t freeBytes = readLE16(page + kLeafFree);
    // Only a page whose header agrees with its entries (as decoded) is edited.
    if (e < 3 || e > 8 || r > 32 || d > 8 || tb > 8 || r + d + tb > 8 * e || freeBytes != kLeafSpace - spot.usedBytes
        || bitsFor(recno) > r || bitsFor(k) > d || bitsFor(k) > tb)
        return false;
    const uint32_t recMask = maskFor(r);
    const unsigned dupMask = unsigned(maskFor(d)), trailMask = unsigned(maskFor(tb));
    auto entryAt = [&](size_t j) {
        uint64_t v = 0;
        for (unsigned b = 0; b < e; ++b)
            v |= uint64_t(page[kLeafEntries + j * e + b]) << (8 * b);
        return v;
    };
    auto putEntry = [&](size_t j, uint32_t rec, unsigned dup, unsigned trail) {
        const uint64_t v = uint64_t(rec) | (uint64_t(dup) << r) | (uint64_t(trail) << (r + d));
        for (unsigned b = 0; b < e; ++b)
            page[kLeafEntries + j * e + b] = uint8_t(v >> (8 * b));
    };
    // An entry stores what is left of the key after its duplicate and trailing counts: with k 10,
    // dup 2 and trail 3 that is 5 bytes.
    auto keyBytes = [&](size_t j) {
        const uint64_t v = entryAt(j);
        return k - unsigned((v >> r) & dupMask) - unsigned(shiftRight(v, r + d) & trailMask);
    };
    // Key bytes are stored from the page end down, in entry order. `top` is
    // the end of those of entry i, counted from the nearer side.
    const size_t bottom = kLeafEntries + count * e + freeBytes; // lowest key byte in use
    size_t top;
    // Both ways give the same place; the shorter run of entries is added up. For i == count the
    // second branch adds nothing and top equals bottom, so the new key bytes go right below the
    // lowest ones.
    if (i < count / 2) {
        top = kPage;
        for (size_t j = 0; j < i; ++j)
            top -= keyBytes(j);
    } else {
        top = bottom;
        for (size_t j = i; j < count; ++j)
            top += keyBytes(j);
        if (top > kPage)
            return false;
    }
    const unsigned trailNew = trailOf(key, k, pad);
    // The prefix is measured against the entry that will stand before the new one, so spot.prevKey
    // must be set whenever i is above 0.
    const unsigned dupNew = i > 0 ? commonPrefix(spot.prevKey, key, k - trailNew) : 0;
    const size_t cntNew = k - dupNew - trailNew;
    // The entry that follows the new one gets a new duplicate count.
    size_t cntOld = 0, cntNext = 0;
    unsigned dupNext = 0, trailNext = 0;
    if (i < count) {
        // The following entry was shortened against its old predecessor. Now it is rebuilt from
        // the new key, so its duplicate count and stored bytes are computed afresh, while its
        // trailing count depends on its own key and stays.
        const uint64_t v = entryAt(i);
        trailNext = unsigned(shiftRight(v, r + d) & trailMask);
        cntOld = k - unsigned((v >> r) & dupMask) - trailNext;
        dupNext = commonPrefix(key, spot.nextKey, k - trailNext);
        cntNext = k - dupNext - trailNext;
    }
    // The growth is signed because it can be negative. With k 4 and blank pads, "A  B" after "0
    // " stores 4 bytes; inserting "A   " between them stores 1 byte, and "A  B" then shares 3 and
    // stores 1, so the growth is 1 + 1 - 4 = -2.
    const ptrdiff_t keyGrowth = ptrdiff_t(cntNew + cntNext) - ptrdiff_t(cntOld);
    // The table grows by e bytes and the key area by keyGrowth, both out of the same gap. The
    // second test refuses a page whose counts would put the old bytes of entry i below the key
    // area.
    if (ptrdiff_t(e) + keyGrowth > ptrdiff_t(freeBytes) || top - cntOld < bottom)
        return false;
    // Key bytes of the entries after the next one move down by keyGrowth.
    const size_t restTop = top - cntOld;
    // This move comes before the copies below, which write over the place the lower key bytes are
    // leaving. The ranges can overlap, hence memmove.
    std::memmove(page + ptrdiff_t(bottom) - keyGrowth, page + bottom, restTop - bottom);
    std::memcpy(page + top - cntNew, key + dupNew, cntNew);
    if (i < count)
        std::memcpy(page + top - cntNew - cntNext, spot.nextKey + dupNext, cntNext);
    unsigned char* entries = page + kLeafEntries;
    // Opens one table slot at i; the shifted entry that now stands at i + 1 is then rewritten with
    // its new duplicate count.
    std::memmove(entries + (i + 1) * e, entries + i * e, (count - i) * e);
    putEntry(i, recno, dupNew, trailNew);
    if (i < count)
        putEntry(i + 1, spot.nextRecno & recMask, dupNext, trailNext);
    // A negative keyGrowth wraps in the conversion and the subtraction wraps back, so a shrinking
    // key area adds to the free bytes as it should.
    const size_t newFree = freeBytes - e - size_t(keyGrowth);
    const size_t entriesEnd = kLeafEntries + (count + 1) * e;
    // Clears key bytes left behind in the gap, so an edited page has zeros there like one from
    // encodeLeaf().
    std::memset(page + entriesEnd, 0, newFree);
    writeLE16(page + kNodeCount, uint16_t(count + 1));
    writeLE16(page + kLeafFree, uint16_t(newFree));
    return true;
}


// Finds the place of (key, recno) in a leaf page without decoding it: the
// entries are read in order, each key rebuilt from the one before, up to the
// first entry at or above the new one; the rest only count their key bytes.
// `keys` holds room for two keys. False when the page is not a leaf this
// code can read (a damaged one is left to the decoder, which names the fault).
bool scanLeaf(const unsigned char* page, unsigned k, char pad, const char* key, uint32_t recno, char* keys,
              LeafSpot& spot, bool& found)
{
    found = false;
    const uint16_t attr = readLE16(page + kNodeAttr);
    // The key length is checked against kMaxKeyLength because the two key buffers are sized by it.
    if (attr > 3 || !(attr & kAttrLeaf) || k == 0 || k > kMaxKeyLength)
        return false;
    const size_t count = readLE16(page + kNodeCount);
    const uint32_t recMask = readLE32(page + kLeafRecMask);
    const unsigned r = page[kLeafRecBits], d = page[kLeafDupBits], t = page[kLeafTrailBits];
    const unsigned e = page[kLeafEntryBytes];
    // The widths bound the shifts, the masks must match the widths, and the table must lie inside
    // the page before an entry is read.
    if (e < 1 || e > 8 || d > 8 || t > 8 || r + d + t > 8 * e || recMask != maskFor(r)
        || page[kLeafDupMask] != maskFor(d) || page[kLeafTrailMask] != maskFor(t) || count * e > kLeafSpace)
        return false;
    const unsigned dupMask = unsigned(maskFor(d)), trailMask = unsigned(maskFor(t));
    const size_t entriesEnd = kLeafEntries + count * e;
    size_t pos = kPage;
    const unsigned char* entry = page + kLeafEntries;
    // Two buffers change roles for each key, so the previous key is at hand without a copy. Once
    // the place is found the swapping stops, and the pointers stored in spot keep their contents.
    char* cur = keys;
    char* prev = keys + kMaxKeyLength;
    bool placed = false;
    spot = LeafSpot{};
    spot.count = count;
    // The place defaults to the end and is changed only when an entry at or above the new one
    // turns up.
    spot.i = count;
    for (size_t j = 0; j < count; ++j, entry += e) {
        uint64_t v = 0;
        for (unsigned b = 0; b < e; ++b)
            v |= uint64_t(entry[b]) << (8 * b);
        const unsigned dup = unsigned(shiftRight(v, r) & dupMask);
        const unsigned trail = unsigned(shiftRight(v, r + d) & trailMask);
        // Counts that exceed the key, or a first entry that claims shared bytes, cannot be
        // rebuilt.
        if (dup + trail > k || (j == 0 && dup > 0))
            return false;
        const size_t cnt = k - dup - trail;
        // Comparing by addition avoids an unsigned underflow that pos - cnt could give.
        if (pos < entriesEnd + cnt)
            return false;
        pos -= cnt;
        // Later entries still pass through the checks and lower pos, because usedBytes below has
        // to cover the whole leaf.
        if (placed)
            continue;
        std::swap(cur, prev);
        if (dup)
            std::memcpy(cur, prev, dup);
        std::memcpy(cur + dup, page + pos, cnt);
        std::memset(cur + dup + cnt, pad, trail);
        const uint32_t rec = uint32_t(v & recMask);
        // memcmp orders bytes as unsigned values, and equal keys are ordered by record number, the
        // same order as compareEntry().
        int c = std::memcmp(cur, key, k);
        if (c == 0)
            c = rec < recno ? -1 : (rec > recno ? 1 : 0);
        if (c >= 0) {
            placed = true;
            found = c == 0;
            spot.i = j;
            spot.prevKey = j > 0 ? prev : nullptr;
            spot.nextKey = cur;
            spot.nextRecno = rec;
        }
    }
    // The new entry goes last, so the key before it is the last one rebuilt. With no entries cur
    // was not filled, so the pointer stays null.
    if (!placed)
        spot.prevKey = count > 0 ? cur : nullptr;
    spot.usedBytes = entriesEnd - kLeafEntries + (kPage - pos);
    return true;
}

// Writes interior entries at a fixed size of keyLength + 8 with no shortening: the full key, then
// record number and child offset. These two are big-endian, unlike the node header fields. Nothing
// here checks the room; encodeNode() compares the count with interiorCapacity() first.
void encodeInterior(const Node& node, unsigned char* page)
{
    writeLE16(page + kNodeAttr, node.attr);
    writeLE16(page + kNodeCount, uint16_t(node.count()));
    writeLE32(page + kNodeLeft, node.left);
    writeLE32(page + kNodeRight, node.right);
    unsigned char* p = page + kNodeHeader;
    for (size_t i = 0; i < node.count(); ++i) {
        std::memcpy(p, node.key(i), node.keyLength);
        p += node.keyLength;
        writeBE32(p, node.recnos[i]);
        writeBE32(p + 4, node.children[i]);
        p += 8;
    }
}

// Expands a page into full keys, record numbers and, for interior nodes, child offsets. It returns
// an empty string on success and otherwise a description of the fault, with out only partly
// filled, so the result has to be tested before out is used.
std::string decodeNode(const unsigned char* page, uint32_t offset, uint16_t keyLength, char pad,
                       Node& out)
{
    out = Node{};
    out.offset = offset;
    out.keyLength = keyLength;
    out.pad = pad;
    out.attr = readLE16(page + kNodeAttr);
    out.left = readLE32(page + kNodeLeft);
    out.right = readLE32(page + kNodeRight);
    const size_t count = readLE16(page + kNodeCount);
    if (out.attr > 3)
        return "node at " + hexOffset(offset) + " has unknown attributes " + std::to_string(out.attr);
    if (keyLength == 0 || keyLength > kMaxKeyLength)
        return "key length " + std::to_string(keyLength) + " is not supported";
    if (!out.isLeaf()) {
        // Checked before the copying, since the count comes from the page and would otherwise lead
        // the reads past its end.
        if (count > interiorCapacity(keyLength))
            return "node at " + hexOffset(offset) + ": key count " + std::to_string(count)
                   + " does not fit the node";
        out.keys.resize(count * keyLength);
        out.recnos.resize(count);
        out.children.resize(count);
        const unsigned char* p = page + kNodeHeader;
        for (size_t i = 0; i < count; ++i) {
            std::memcpy(out.keys.data() + i * keyLength, p, keyLength);
            p += keyLength;
            out.recnos[i] = readBE32(p);
            out.children[i] = readBE32(p + 4);
            p += 8;
        }
        return {};
    }
    // Kept as the page states it, while usedBytes is counted from the entries; check() compares
    // the two.
    out.freeField = readLE16(page + kLeafFree);
    const uint32_t recMask = readLE32(page + kLeafRecMask);
    const unsigned dupMask = page[kLeafDupMask], trailMask = page[kLeafTrailMask];
    const unsigned r = page[kLeafRecBits], d = page[kLeafDupBits], t = page[kLeafTrailBits];
    const unsigned e = page[kLeafEntryBytes];
    if (e < 1 || e > 8 || d > 8 || t > 8 || r + d + t > 8 * e)
        return "leaf at " + hexOffset(offset) + " has inconsistent entry widths";
    // The masks repeat what the widths say. Entries are taken apart with both, so a page where
    // they disagree has no single reading.
    if (recMask != maskFor(r) || dupMask != maskFor(d) || trailMask != maskFor(t))
        return "leaf at " + hexOffset(offset) + ": bit masks do not match their widths";
    if (count * e > kLeafSpace)
        return "leaf at " + hexOffset(offset) + ": key count " + std::to_string(count) + " does not fit the node";
    // A page may carry more than 32 record bits when short keys leave some to spare; the extra
    // ones are masked off, so the node remembers 32 at most.
    out.recBits = uint8_t(std::min(r, 32u));
    out.keys.resize(count * keyLength);
    out.recnos.resize(count);
    const size_t entriesEnd = kLeafEntries + count * e;
    size_t pos = kPage;
    const unsigned char* entry = page + kLeafEntries;
    char* key = out.keys.data();
    for (size_t i = 0; i < count; ++i, entry += e, key += keyLength) {
        uint64_t v = 0;
        for (unsigned b = 0; b < e; ++b)
            v |= uint64_t(entry[b]) << (8 * b);
        out.recnos[i] = uint32_t(v & recMask);
        const unsigned dup = unsigned(shiftRight(v, r) & dupMask);
        const unsigned trail = unsigned(shiftRight(v, r + d) & trailMask);
        // A duplicate count in the first entry would make the copy below read from before the
        // start of the key array.
        if (dup + trail > keyLength || (i == 0 && dup > 0))
            return "leaf at " + hexOffset(offset) + ": entry " + std::to_string(i + 1)
                   + " has inconsistent duplicate and trailing counts";
        const size_t cnt = keyLength - dup - trail;
        if (pos < entriesEnd + cnt)
            return "leaf at " + hexOffset(offset) + ": key bytes of entry " + std::to_string(i + 1)
                   + " run into the entry table";
        pos -= cnt;
        // The shared bytes come from the expanded key one row above, which is why the entries have
        // to be decoded in order.
        if (dup)
            std::memcpy(key, key - keyLength, dup);
        std::memcpy(key + dup, page + pos, cnt);
        // The trailing bytes are not on the page. They are recreated from pad, so decoding with
        // the wrong key type gives wrong keys.
        std::memset(key + dup + cnt, pad, trail);
    }
    out.usedBytes = uint16_t(entriesEnd - kLeafEntries + (kPage - pos));
    return {};
}

} // namespace cdx

// ---------------------------------------------------------------------------
// File access: the locked file, mapped shared for reading and writing.
//
// Pages are read and changed in the mapping, so a page write costs a memory
// copy rather than a system call (writing a small piece of a large cached file
// through pwrite costs microseconds). A shared mapping writes the page cache
// itself, so a completed change survives the end of the process like a pwrite
// would; sync() flushes it to the disk. The file grows through pwrite only, so
// a full disk is reported as an error instead of a fault on the mapped page.
// The mapping reserves room beyond the end of the file for that growth; only
// the bytes inside the file are ever touched.

namespace {

// Owns the mapping and the LockedFile. A pointer from at() is good until the next remap(), which
// may move the mapping, so callers copy a page out before they write.
class IndexFile {
public:
    IndexFile() = default;
    // The default member initializers run first, so the assignment finds a null mapping and has
    // nothing to unmap.
    IndexFile(IndexFile&& o) noexcept { *this = std::move(o); }
    IndexFile& operator=(IndexFile&& o) noexcept
    {
        if (this != &o) {
            unmap();
            m_file = std::move(o.m_file);
            m_map = o.m_map;
            m_reserved = o.m_reserved;
            m_size = o.m_size;
            // The source is emptied so that its destructor does not unmap the memory that now
            // belongs here.
            o.m_map = nullptr;
            o.m_reserved = 0;
            o.m_size = 0;
        }
        return *this;
    }
    ~IndexFile() { unmap(); }

    static IndexFile open(const std::filesystem::path& path, OpenMode mode)
    {
        IndexFile f;
        f.m_file = LockedFile::open(path, mode);
        f.remap();
        return f;
    }

    std::string name() const { return m_file.name(); }
    OpenMode mode() const { return m_file.mode(); }
    // The size as last seen; remap() takes it from the file again.
    uint64_t size() const { return m_size; }

    // Reads the file's size anew (another opener may have grown it) and maps
    // it, with room to grow.
    void remap()
    {
        // The size is renewed even when the mapping stays, so holds() also notices a file that
        // became shorter.
        m_size = m_file.size();
        if (m_map && m_size <= m_reserved)
            return;
        unmap();
        // Reserves the size again, but at least 16 MiB, rounded up to a whole system page. A 1 MiB
        // file gets 17 MiB and a 100 MiB file gets 200 MiB, so a growing file is seldom mapped
        // anew.
        const uint64_t reserve = (m_size + std::max<uint64_t>(m_size, kMinReserve) + kOsPage - 1) / kOsPage * kOsPage;
        void* p = ::mmap(nullptr, size_t(reserve), PROT_READ | PROT_WRITE, MAP_SHARED, m_file.descriptor(), 0);
        if (p == MAP_FAILED)
            throw EngineError(name() + ": cannot map the file (" + std::strerror(errno) + ")");
        m_map = static_cast<unsigned char*>(p);
        m_reserved = reserve;
    }

    // Bytes [offset, offset + n) of the file, which must lie inside it.
    const unsigned char* at(uint64_t offset) const { return m_map + offset; }
    // The order of the two tests matters: m_size - offset is unsigned and makes sense only once
    // offset is known not to exceed m_size. Adding offset and n could wrap instead.
    bool holds(uint64_t offset, size_t n) const { return offset <= m_size && n <= m_size - offset; }

    void readAt(uint64_t offset, void* buffer, size_t n) const
    {
        if (!holds(offset, n))
            throw EngineError(name() + ": unexpected end of file at offset " + std::to_string(std::max(offset, m_size)));
        std::memcpy(buffer, m_map + offset, n);
    }
    void writeAt(uint64_t offset, const void* buffer, size_t n)
    {
        // A write that lies partly beyond the end goes through pwrite as a whole, as touching
        // mapped pages past the end of the file raises a signal.
        if (holds(offset, n)) {
            std::memcpy(m_map + offset, buffer, n);
            return;
        }
        // Growing: pwrite allocates the space (or reports a full disk); the
        // bytes between the old end and `offset` become zeros.
        m_file.writeAt(offset, buffer, n);
        const uint64_t end = offset + n;
        if (end > m_size)
            m_size = end;
        // As long as the file stays within the reservation the new bytes show up in the existing
        // shared mapping, and no new one is needed.
        if (m_size > m_reserved)
            remap();
    }
    void sync() { m_file.sync(); }

private:
    static constexpr uint64_t kOsPage = 4096;
    static constexpr uint64_t kMinReserve = 16u << 20;

    void unmap()
    {
        if (m_map)
            ::munmap(m_map, size_t(m_reserved));
        m_map = nullptr;
        m_reserved = 0;
    }

    LockedFile m_file;
    unsigned char* m_map = nullptr;
    uint64_t m_reserved = 0;
    uint64_t m_size = 0;
};

// Writes a whole new file next to `path` and renames it over, so a crash leaves
// either the old or the new file.
void replaceFile(const std::filesystem::path& path, const std::string& bytes)
{
    const std::string name = path.filename().string();
    std::filesystem::path temp = path;
    // The temporary file is in the same directory because rename() cannot move a file across file
    // systems.
    temp += ".tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        throw EngineError(name + ": cannot create " + temp.filename().string() + " ("
                          + std::strerror(errno) + ")");
    size_t done = 0;
    bool ok = true;
    while (ok && done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR)
            continue;
        // A short write just advances done and the loop goes on; a write of zero bytes counts as a
        // failure, which keeps the loop from spinning.
        ok = put > 0;
        if (ok)
            done += size_t(put);
    }
    // The data must be on the disk before the rename, or a crash could leave the final name on a
    // file whose contents were not written.
    ok = ok && ::fsync(fd) == 0;
    // Saved at once because close() may overwrite errno. Below, e takes this value when writing
    // failed and the fresh errno when the rename did.
    const int err = errno;
    ::close(fd);
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        const int e = ok ? errno : err;
        ::unlink(temp.c_str());
        throw EngineError(name + ": cannot write the file (" + std::strerror(e) + ")");
    }
    // Flushing the directory makes the rename itself last through a crash. By now the new file is
    // in place, so a directory that cannot be opened is no error.
    std::filesystem::path dir = path.parent_path();
    if (dir.empty())
        dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

// The order of entries throughout: key bytes as unsigned values, then record number. Equal keys
// are therefore distinct entries as long as their record numbers differ.
int compareEntry(const char* a, uint32_t ra, const char* b, uint32_t rb, size_t k)
{
    int c = std::memcmp(a, b, k);
    if (c != 0)
        return c;
    return ra < rb ? -1 : (ra > rb ? 1 : 0);
}

// First entry of the node whose (key, recno) >= (key, recno).
size_t lowerBound(const Node& n, const char* key, uint32_t recno)
{
    // Entries before lo are below the wanted pair and entries from hi on are not, so both meet at
    // the answer. The result is count when the whole node is below, and callers check for that.
    size_t lo = 0, hi = n.count();
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (compareEntry(n.key(mid), n.recnos[mid], key, recno, n.keyLength) < 0)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo;
}

// Changes the letters a to z alone, so tag names compare the same whatever the locale.
std::string upperAscii(std::string_view s)
{
    std::string r(s);
    for (char& c : r)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return r;
}

// A key expression that is one field name and gives an 8-byte key is taken for
// a numeric field; the file itself does not say (see setKeyType()).
KeyType guessKeyType(const std::string& expression, uint16_t keyLength)
{
    // The guess decides the pad byte. An 8-byte key on "ID" is taken as numeric, whereas
    // "STR(ID,8)" contains a parenthesis and stays character.
    if (keyLength != 8 || expression.empty())
        return KeyType::Character;
    for (char c : expression)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == ' '))
            return KeyType::Character;
    return KeyType::Numeric;
}

} // namespace

// ---------------------------------------------------------------------------

namespace cdx {

// What is needed to read and change one tree. The pad follows info.keyType, and the two must
// change together, because pad decides how trailing bytes are shortened and rebuilt.
struct TagState {
    TagInfo info;
    // File offset of the tag's header; writeRoot() stores a new root pointer there.
    uint32_t header = 0;
    uint32_t root = 0;
    uint16_t keyLength = 0;
    char pad = ' ';
    std::string label; // "tag NAME", for messages
};

} // namespace cdx

struct CdxIndex::Impl {
    std::filesystem::path path;
    OpenMode mode = OpenMode::Exclusive;
    IndexFile file;
    // The page-aligned end. allocPage() moves it forward as soon as a page is handed out, before
    // the page has been written.
    uint64_t fileEnd = 0;
    // How far the file has actually been written or was found to reach; node() will not read a
    // page that starts at or beyond it.
    uint64_t fileSize = 0;
    uint32_t freeHead = 0;
    uint32_t counter = 0;
    // The list head as last read from or written to the file. finishWrite() compares it with
    // freeHead to see whether the header must be written right away.
    uint32_t storedFreeHead = 0;
    // Set by finishWrite() and cleared by flushCounter(). It is false until a change is finished,
    // so an index that failed to load writes nothing when destroyed.
    bool counterPending = false;

    ~Impl()
    {
        // A destructor must not let an exception escape, so a failed write is swallowed here;
        // sync() calls the same function and does report it. The members are still alive in this
        // body, so the file can be written.
        try {
            flushCounter();
        } catch (const EngineError&) {
        }
    }
    TagState directory;
    std::vector<TagState> tags;
    // Parallel to tags, entry for entry, and handed out by CdxIndex::tags(). A change of key type
    // has to be made in both.
    std::vector<TagInfo> infos;
    // Keyed by page offset. Nodes are shared with cursors and insertion paths, so one that
    // somebody else still holds is replaced by a copy and not changed underneath them.
    mutable std::unordered_map<uint32_t, std::shared_ptr<const Node>> cache;
    // Leaves edited once without decoding: a second insert decodes the leaf
    // and keeps it, as a leaf that takes several is worth reading once.
    std::unordered_set<uint32_t> editedInPage;

    std::string name() const { return path.filename().string(); }
    uint64_t pageCount() const { return fileEnd / kPage; }

    std::string faultText(const TagState* t, const std::string& what) const
    {
        return name() + ": " + (t ? t->label + ": " : std::string()) + what;
    }
    [[noreturn]] void fail(const TagState* t, const std::string& what) const
    {
        throw EngineError(faultText(t, what));
    }

    void load();
    void readTagHeader(TagState& t, uint32_t offset, const std::string& nameInDirectory);
    void refresh() const;
    std::shared_ptr<const Node> node(const TagState& t, uint32_t offset, uint32_t from) const;

    // Writing.
    struct Step {
        std::shared_ptr<const Node> node;
        size_t index;
    };
    std::shared_ptr<const Node> descend(const TagState& t, const char* key, uint32_t recno,
                                        std::vector<Step>* path) const;
    bool descendToPage(const TagState& t, const char* key, uint32_t recno, std::vector<Step>& path,
                       uint32_t& leafOffset) const;
    // 0: left to the decoding path, 1: inserted, 2: the entry was there.
    int insertInPage(TagState& t, std::string_view key, uint32_t recno);
    void writeNode(Node&& node);
    void storeNode(Node&& node, const unsigned char* page);
    void setSibling(const TagState& t, uint32_t offset, bool right, uint32_t value, bool leaf);
    uint32_t allocPage();
    void freePage(uint32_t offset);
    void writeRoot(TagState& t, uint32_t root);
    void finishWrite();
    void flushCounter();
    bool fits(const Node& n) const;
    std::vector<Node> splitToFit(const Node& n, bool overfull = false) const;
    void settle(TagState& t, std::vector<Step>& path, size_t level, Node node, const Node& before,
                bool appending);
    std::vector<Node> splitFilling(const Node& n) const;
    void followLastKey(TagState& t, std::vector<Step>& path, size_t level, const char* key, uint32_t recno);
    bool insertInPlace(TagState& t, std::vector<Step>& path, std::shared_ptr<const Node>& leaf, size_t i,
                       std::string_view key, uint32_t recno, bool appending);
    TagState& tagAt(int tag);
    const TagState& tagAt(int tag) const;

    std::vector<std::string> check() const;
    void checkTree(const TagState& t, std::unordered_map<uint32_t, std::string>& owner,
                   std::vector<std::string>& faults) const;
};

// Reads the header and the directory and rebuilds the tag list from scratch. It clears the cache
// and replaces the tags, so TagState references taken earlier are invalid afterwards.
void CdxIndex::Impl::load()
{
    // The file does not record key types; keep what the caller told us.
    std::vector<std::pair<std::string, KeyType>> knownTypes;
    for (const TagState& t : tags)
        knownTypes.emplace_back(t.info.name, t.info.keyType);
    cache.clear();
    editedInPage.clear();
    tags.clear();
    infos.clear();
    file.remap();
    const uint64_t size = file.size();
    fileSize = size;
    // A last page that is cut short still counts as a page; node() fills its missing bytes with
    // zeros.
    fileEnd = (size + kPage - 1) / kPage * kPage;
    if (size < kTagHeaderSize + kPage)
        fail(nullptr, "the file is too short for a compound index");
    unsigned char h[kTagHeaderSize];
    file.readAt(0, h, sizeof h);
    if (h[kHdrSignature] != 1)
        fail(nullptr, "not a compound index of a known kind (signature " + std::to_string(h[kHdrSignature]) + ")");
    if (std::memcmp(h + kHdrForeignMark, "RCHB", 4) == 0 && readLE16(h + kHdrPageSizes + 2) != kPage)
        fail(nullptr, "index pages of " + std::to_string(readLE16(h + kHdrPageSizes + 2))
                          + " bytes are not supported; rebuild the index");
    if (!(h[kHdrOptions] & kOptDirectory))
        fail(nullptr, "the tag directory is missing");
    freeHead = storedFreeHead = readLE32(h + kHdrFree);
    counter = readBE32(h + kHdrCounter);
    counterPending = false;
    directory = TagState{};
    directory.label = "tag directory";
    directory.header = 0;
    directory.root = readLE32(h + kHdrRoot);
    directory.keyLength = readLE16(h + kHdrKeyLength);
    directory.pad = ' ';
    if (directory.keyLength == 0 || directory.keyLength > kMaxKeyLength)
        fail(&directory, "key length " + std::to_string(directory.keyLength) + " is not supported");

    // Walk the directory leaves left to right, bounded by the page count.
    auto n = node(directory, directory.root, 0);
    uint64_t steps = 0;
    while (!n->isLeaf()) {
        if (n->count() == 0)
            fail(&directory, "node at " + hexOffset(n->offset) + " has no keys");
        // A path longer than the number of pages must visit some page twice, so this bound ends a
        // loop without a list of visited nodes.
        if (++steps > pageCount())
            fail(&directory, "child pointers form a loop");
        n = node(directory, n->children[0], n->offset);
    }
    std::vector<std::pair<std::string, uint32_t>> entries;
    steps = 0;
    std::set<uint32_t> seen;
    for (;;) {
        for (size_t i = 0; i < n->count(); ++i) {
            std::string tagName(n->key(i), directory.keyLength);
            // Directory keys have a fixed length, so the padding is taken off to get the name.
            while (!tagName.empty() && (tagName.back() == ' ' || tagName.back() == '\0'))
                tagName.pop_back();
            entries.emplace_back(tagName, n->recnos[i]);
        }
        if (n->right == kNone)
            break;
        if (++steps > pageCount())
            fail(&directory, "sibling pointers form a loop");
        n = node(directory, n->right, n->offset);
    }
    // Tags are numbered by the position of their headers, not by name. buildImage() places headers
    // in the order of its input, so a new index numbers its tags as the caller listed them.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.second < b.second; });
    for (const auto& [tagName, offset] : entries) {
        if (!seen.insert(offset).second)
            fail(&directory, "two tags share the header at " + hexOffset(offset));
        TagState t;
        t.label = "tag " + tagName;
        readTagHeader(t, offset, tagName);
        // The key type is restored by name, as the tag's number may have changed, and the pad goes
        // with it before the tag's nodes are decoded.
        for (const auto& [known, type] : knownTypes)
            if (known == t.info.name) {
                t.info.keyType = type;
                t.pad = padByte(type);
            }
        tags.push_back(std::move(t));
        infos.push_back(tags.back().info);
    }
}

void CdxIndex::Impl::readTagHeader(TagState& t, uint32_t offset, const std::string& tagName)
{
    // A tag header starts on a page boundary behind the compound header and at least one directory
    // page. The 64-bit sum keeps an offset near 4 GB from wrapping round.
    if (offset % kPage != 0 || offset < kTagHeaderSize + kPage || offset + uint64_t(kTagHeaderSize) > fileEnd)
        fail(&directory, "tag " + tagName + " names a header at " + hexOffset(offset)
                             + ", outside the file");
    unsigned char h[kTagHeaderSize] = {};
    // The end test above uses the rounded size, so the last header may be cut short in the file;
    // the missing bytes stay zero.
    const uint64_t avail = std::min<uint64_t>(kTagHeaderSize, file.size() - offset);
    file.readAt(offset, h, size_t(avail));
    if (h[kHdrSignature] != 1 || (h[kHdrOptions] & kOptDirectory))
        fail(&t, "the header at " + hexOffset(offset) + " is not a tag header");
    t.header = offset;
    t.root = readLE32(h + kHdrRoot);
    t.keyLength = readLE16(h + kHdrKeyLength);
    if (t.keyLength == 0 || t.keyLength > kMaxKeyLength)
        fail(&t, "key length " + std::to_string(t.keyLength) + " is not supported");
    const unsigned char* pool = h + kHdrPool;
    // Offsets and lengths come from the file, so the text is clipped to the pool and ends at the
    // first zero byte, which also drops the terminator that the stored length includes.
    auto text = [&](size_t at, size_t len) {
        if (at >= kPoolSize)
            return std::string();
        len = std::min(len, kPoolSize - at);
        const char* p = reinterpret_cast<const char*>(pool + at);
        return std::string(p, strnlen(p, len));
    };
    const size_t keyAt = readLE16(h + kHdrKeyOffset), keyLen = readLE16(h + kHdrKeyTextLength);
    std::string keyText = text(keyAt, keyLen);
    size_t forAt = readLE16(h + kHdrForOffset);
    // An offset outside the pool is replaced by the usual place of the FOR text, right after the
    // key text and its terminating zero.
    if (forAt >= kPoolSize)
        forAt = keyAt + keyText.size() + 1;
    std::string forText = (h[kHdrOptions] & kOptFor) ? text(forAt, readLE16(h + kHdrForLength)) : std::string();
    t.info.name = upperAscii(tagName);
    t.info.keyExpression = keyText;
    t.info.forExpression = forText;
    t.info.keyLength = t.keyLength;
    t.info.unique = h[kHdrOptions] & kOptUnique;
    t.info.descending = readLE16(h + kHdrOrder) == 1;
    t.info.keyType = guessKeyType(keyText, t.keyLength);
    t.pad = padByte(t.info.keyType);
}

void CdxIndex::Impl::refresh() const
{
    // Outside shared mode there are no other openers, so the state in memory stays current and the
    // header need not be read.
    if (mode != OpenMode::Shared)
        return;
    // Another opener may have grown the file, or (against the rules) cut it:
    // the mapping is only ever read inside the size seen here.
    const_cast<IndexFile&>(file).remap();
    unsigned char b[12];
    file.readAt(0, b, sizeof b);
    // In shared mode finishWrite() stores each new counter, so the index's own finished changes
    // match here. A difference means another opener wrote, and the cached nodes and roots can no
    // longer be used.
    if (readBE32(b + kHdrCounter) != counter || readLE32(b + kHdrFree) != freeHead
        || readLE32(b + kHdrRoot) != directory.root)
        const_cast<Impl*>(this)->load();
}

// Returns the decoded node at offset, from the cache or from the page. A bad pointer or damaged
// page throws, naming from, the node or header that holds the pointer.
std::shared_ptr<const Node> CdxIndex::Impl::node(const TagState& t, uint32_t offset, uint32_t from) const
{
    auto it = cache.find(offset);
    // The pad is part of the match because the trailing bytes of cached keys were filled in with
    // it; after setKeyType() such nodes have to be decoded again.
    if (it != cache.end() && it->second->keyLength == t.keyLength && it->second->pad == t.pad)
        return it->second;
    auto source = [&] { return (from == t.header ? std::string("header at ") : std::string("node at ")) + hexOffset(from); };
    if (offset % kPage != 0)
        fail(&t, source() + " points to " + hexOffset(offset) + ", which is not a page boundary");
    if (offset < kTagHeaderSize || uint64_t(offset) + kPage > fileEnd)
        fail(&t, source() + " points outside the file (to " + hexOffset(offset) + ")");
    if (offset >= fileSize)
        fail(&t, source() + " points outside the file (to " + hexOffset(offset) + ")");
    unsigned char partial[kPage] = {};
    const unsigned char* page = partial;
    // A whole page is decoded straight from the mapping; the last page of a file with an odd size
    // is copied into a zeroed buffer first.
    if (file.holds(offset, kPage))
        page = file.at(offset);
    else
        file.readAt(offset, partial, size_t(std::min<uint64_t>(kPage, fileSize - offset)));
    auto n = std::make_shared<Node>();
    std::string fault = decodeNode(page, offset, t.keyLength, t.pad, *n);
    if (!fault.empty())
        fail(&t, fault);
    // Only a node that decoded without fault gets here, so a damaged page is reported anew each
    // time it is asked for.
    cache[offset] = n;
    return n;
}

// Walks to the leaf where (key, recno) is or would be. A parent's key is the last entry of its
// child, so the first parent entry at or above the pair leads to the right child.
std::shared_ptr<const Node> CdxIndex::Impl::descend(const TagState& t, const char* key, uint32_t recno,
                                                    std::vector<Step>* path) const
{
    auto n = node(t, t.root, t.header);
    uint64_t depth = 0;
    while (!n->isLeaf()) {
        if (n->count() == 0)
            fail(&t, "node at " + hexOffset(n->offset) + " has no keys");
        if (++depth > pageCount())
            fail(&t, "child pointers form a loop");
        size_t i = lowerBound(*n, key, recno);
        // A pair above everything in the node belongs at the end of the last child. An insert
        // there raises the parents' keys afterwards through followLastKey() or settle().
        if (i == n->count())
            i = n->count() - 1;
        if (path)
            path->push_back(Step{n, i});
        n = node(t, n->children[i], n->offset);
    }
    return n;
}

// Like descend(), but stops above a leaf that is not decoded yet and gives
// its offset: false when the walk ends elsewhere (a root leaf, a decoded
// leaf, a page that is not plainly a leaf inside the file), for descend()
// to take over and name any fault.
bool CdxIndex::Impl::descendToPage(const TagState& t, const char* key, uint32_t recno, std::vector<Step>& path,
                                   uint32_t& leafOffset) const
{
    auto n = node(t, t.root, t.header);
    uint64_t depth = 0;
    while (!n->isLeaf()) {
        if (n->count() == 0 || ++depth > pageCount())
            return false;
        size_t i = lowerBound(*n, key, recno);
        if (i == n->count())
            i = n->count() - 1;
        path.push_back(Step{n, i});
        const uint32_t child = n->children[i];
        // The tests come before file.at(), which does no checking of its own.
        if (child % kPage != 0 || child < kTagHeaderSize || uint64_t(child) + kPage > fileEnd || child >= fileSize
            || !file.holds(child, kPage))
            return false;
        // A leaf already decoded is left to insertInPlace(), which updates page and cached node
        // together; editing just the page would leave the cached node out of date.
        if (auto it = cache.find(child); it != cache.end() && it->second->keyLength == t.keyLength
                                         && it->second->pad == t.pad) {
            if (it->second->isLeaf())
                return false;
            n = it->second;
            continue;
        }
        const uint16_t attr = readLE16(file.at(child));
        // Only a plain leaf mark is accepted. Other attributes go through node(), which decodes
        // the page or reports what is wrong with it.
        if (attr == kAttrLeaf) {
            leafOffset = child;
            return true;
        }
        n = node(t, child, n->offset);
    }
    return false;
}

// Inserts into a leaf that is not decoded by editing its page where the
// entry fits; anything else is left to the decoding path.
int CdxIndex::Impl::insertInPage(TagState& t, std::string_view key, uint32_t recno)
{
    std::vector<Step> path;
    path.reserve(8);
    uint32_t offset = 0;
    // On 0 nothing has been changed and the local path is dropped; insert() then walks down again
    // with descend().
    if (!descendToPage(t, key.data(), recno, path, offset) || editedInPage.count(offset))
        return 0;
    // Backs spot.prevKey and spot.nextKey, so it has to live until insertIntoLeaf() is done.
    char keys[2 * kMaxKeyLength];
    LeafSpot spot;
    bool found = false;
    if (!scanLeaf(file.at(offset), t.keyLength, t.pad, key.data(), recno, keys, spot, found))
        return 0;
    if (found)
        return 2;
    // The edit is made on a copy, so the file receives the finished page in one write.
    unsigned char page[kPage];
    std::memcpy(page, file.at(offset), kPage);
    if (!insertIntoLeaf(page, spot, t.keyLength, t.pad, key.data(), recno))
        return 0;
    file.writeAt(offset, page, kPage);
    editedInPage.insert(offset);
    // The new entry became the last of the leaf, and the parents hold the last entry of each
    // child.
    if (spot.i == spot.count)
        followLastKey(t, path, path.size(), key.data(), recno);
    return 1;
}

// Encodes a node into a zeroed page; false when it does not fit one.
bool encodeNode(const Node& n, unsigned char* page, uint8_t* usedRecBits)
{
    if (n.isLeaf())
        return encodeLeaf(n, page, usedRecBits);
    if (n.count() > interiorCapacity(n.keyLength))
        return false;
    encodeInterior(n, page);
    return true;
}

// Encodes and stores a node that is known to fit; callers split first, so an overflow here is a
// broken assumption and not a user error.
void CdxIndex::Impl::writeNode(Node&& n)
{
    unsigned char page[kPage] = {};
    if (!encodeNode(n, page, &n.recBits))
        fail(nullptr, "internal error: node overflow at " + hexOffset(n.offset));
    storeNode(std::move(n), page);
}

// Writes a page already encoded from n and takes n into the cache under its offset. A cursor
// holding the earlier node keeps it, because the cache entry is replaced and not modified.
void CdxIndex::Impl::storeNode(Node&& n, const unsigned char* page)
{
    if (n.isLeaf()) {
        n.freeField = readLE16(page + kLeafFree);
        // The cached counts must agree with the page just written, as insertInPlace() passes
        // usedBytes on and insertIntoLeaf() compares it with the page's free field.
        n.usedBytes = uint16_t(kLeafSpace - n.freeField);
    }
    file.writeAt(n.offset, page, kPage);
    fileEnd = std::max<uint64_t>(fileEnd, uint64_t(n.offset) + kPage);
    fileSize = std::max<uint64_t>(fileSize, uint64_t(n.offset) + kPage);
    // Taken before n is moved from in the next statement.
    const uint32_t offset = n.offset;
    cache[offset] = std::make_shared<const Node>(std::move(n));
}

void CdxIndex::Impl::setSibling(const TagState& t, uint32_t offset, bool right, uint32_t value, bool leaf)
{
    // Only the pointer changes: a node not in the cache is not decoded for it,
    // but its page must be one of this tag's pages inside the file.
    auto it = cache.find(offset);
    // A cached node with another key length or pad is not a current reading of this tag's page, so
    // it is dropped and the page itself is checked.
    if (it == cache.end() || it->second->keyLength != t.keyLength || it->second->pad != t.pad) {
        if (it != cache.end())
            cache.erase(it);
        if (offset % kPage != 0 || offset < kTagHeaderSize || uint64_t(offset) + kPage > fileSize)
            fail(&t, "a sibling pointer points outside the file (to " + hexOffset(offset) + ")");
        unsigned char attr[2];
        file.readAt(offset, attr, 2);
        // Siblings are on one level, so the leaf mark must match that of the node being unlinked
        // or split. Without this test a bad pointer could get four bytes written into a page of
        // another kind.
        if (readLE16(attr) > 3 || bool(readLE16(attr) & kAttrLeaf) != leaf)
            fail(&t, "the sibling at " + hexOffset(offset) + " is not a node of the same level");
        it = cache.end();
    }
    unsigned char b[4];
    writeLE32(b, value);
    file.writeAt(uint64_t(offset) + (right ? kNodeRight : kNodeLeft), b, 4);
    if (it == cache.end())
        return;
    std::shared_ptr<const Node>& cached = it->second;
    // One holder means the cache alone, so the pointer may be changed in place; otherwise a copy
    // takes its place in the cache and the other holder's node stays as it was.
    if (cached.use_count() == 1) {
        Node& n = const_cast<Node&>(*cached);
        (right ? n.right : n.left) = value;
        return;
    }
    auto copy = std::make_shared<Node>(*cached);
    (right ? copy->right : copy->left) = value;
    cached = std::move(copy);
}

// Takes a page from the free list or else from the end of the file. A page from the end is only
// reserved by moving fileEnd, so several calls in a row give different offsets before anything is
// written.
uint32_t CdxIndex::Impl::allocPage()
{
    if (freeHead != 0 && freeHead != kNone) {
        const uint32_t off = freeHead;
        bool usable = off % kPage == 0 && off >= kTagHeaderSize + kPage && uint64_t(off) + kPage <= fileSize;
        unsigned char page[kPage];
        if (usable) {
            file.readAt(off, page, kPage);
            // freePage() leaves the link in the first four bytes and zeros after it. Other
            // contents suggest a page that is in use.
            usable = std::all_of(page + 4, page + kPage, [](unsigned char c) { return c == 0; });
        }
        if (usable) {
            const uint32_t next = readLE32(page);
            // A page that links to itself would be handed out twice, so such a link is read as the
            // end of the list.
            freeHead = next == off ? 0 : next;
            cache.erase(off);
            return off;
        }
        // A damaged free list is dropped rather than risk handing out a live page.
        freeHead = 0;
    }
    // Page pointers have 32 bits, which limits the file to 4 GB.
    if (fileEnd + kPage > 0xFFFFFFFFull)
        fail(nullptr, "the index file is full");
    const uint32_t off = uint32_t(fileEnd);
    fileEnd += kPage;
    return off;
}

// Puts the page at the front of the free list in the form that allocPage() expects. The new head
// is in memory only until finishWrite() sees that it differs from storedFreeHead.
void CdxIndex::Impl::freePage(uint32_t offset)
{
    unsigned char page[kPage] = {};
    writeLE32(page, freeHead);
    file.writeAt(offset, page, kPage);
    fileSize = std::max<uint64_t>(fileSize, uint64_t(offset) + kPage);
    freeHead = offset;
    cache.erase(offset);
}

// Changes the root pointer in memory and in the tag's header. Callers have written the new root
// page by then, so the header does not point to a page with old contents.
void CdxIndex::Impl::writeRoot(TagState& t, uint32_t root)
{
    t.root = root;
    unsigned char b[4];
    writeLE32(b, root);
    file.writeAt(uint64_t(t.header) + kHdrRoot, b, 4);
}

// The free list head must reach the file with the pages it describes. The
// change counter matters only to other openers: in exclusive mode there are
// none, so it is written with the next header write, at sync() or at close.
void CdxIndex::Impl::finishWrite()
{
    ++counter;
    counterPending = true;
    if (mode == OpenMode::Shared || freeHead != storedFreeHead)
        flushCounter();
}

void CdxIndex::Impl::flushCounter()
{
    if (!counterPending)
        return;
    // One write covers both fields, as the counter lies directly behind the list head. The head is
    // little-endian and the counter big-endian.
    unsigned char b[8];
    writeLE32(b, freeHead);
    writeBE32(b + 4, counter);
    file.writeAt(kHdrFree, b, sizeof b);
    storedFreeHead = freeHead;
    counterPending = false;
}

// Tells without encoding whether a node would fit a page. Leaves are measured in bytes, since
// shortened keys vary in length, and interior nodes by their entry count.
bool CdxIndex::Impl::fits(const Node& n) const
{
    return n.isLeaf() ? leafBytes(n) <= kLeafSpace : n.count() <= interiorCapacity(n.keyLength);
}

// Halves a node by entry count until its parts fit, keeping their order; 7 entries become 3 and 4.
// overfull is for a caller that already knows the node does not fit and saves measuring it again.
// The parts still carry the offset, siblings and attributes of n, which settle() then sets.
std::vector<Node> CdxIndex::Impl::splitToFit(const Node& n, bool overfull) const
{
    if (n.count() < 2 || (!overfull && fits(n)))
        return {n};
    const size_t mid = n.count() / 2, k = n.keyLength;
    Node a = n, b = n;
    a.keys.assign(n.keys, 0, mid * k);
    b.keys.assign(n.keys, mid * k, std::string::npos);
    a.recnos.assign(n.recnos.begin(), n.recnos.begin() + mid);
    b.recnos.assign(n.recnos.begin() + mid, n.recnos.end());
    if (!n.isLeaf()) {
        a.children.assign(n.children.begin(), n.children.begin() + mid);
        b.children.assign(n.children.begin() + mid, n.children.end());
    }
    // The first entry of the right half loses its shared prefix and takes more bytes than before,
    // so the halves are measured afresh and may be split again.
    std::vector<Node> parts = splitToFit(a);
    for (Node& p : splitToFit(b))
        parts.push_back(std::move(p));
    return parts;
}

// Splits an overfull node at its end: the first part keeps as many entries as
// fit, the rest follow (split further when they do not fit one node).
std::vector<Node> CdxIndex::Impl::splitFilling(const Node& n) const
{
    if (n.count() < 2)
        return {n};
    const size_t k = n.keyLength;
    Node a = n, b = n;
    // A node that an appended entry made too large usually fits again after giving up an entry or
    // two, so the search starts from the full end: 100 entries become 99 and 1.
    for (size_t keep = n.count() - 1; keep > 0; --keep) {
        a.keys.assign(n.keys, 0, keep * k);
        a.recnos.assign(n.recnos.begin(), n.recnos.begin() + keep);
        if (!n.isLeaf())
            a.children.assign(n.children.begin(), n.children.begin() + keep);
        if (!fits(a))
            continue;
        b.keys.assign(n.keys, keep * k, std::string::npos);
        b.recnos.assign(n.recnos.begin() + keep, n.recnos.end());
        if (!n.isLeaf())
            b.children.assign(n.children.begin() + keep, n.children.end());
        std::vector<Node> parts{std::move(a)};
        for (Node& p : splitToFit(b))
            parts.push_back(std::move(p));
        return parts;
    }
    return splitToFit(n);
}

// Writes `node` (the new contents of the node at path level `level`; the leaf is
// at level path.size()) and carries the change upwards: an emptied node is
// unlinked and freed, an overfull one split, and a parent's key follows the
// last key of its child. `appending` says the change added the last entry of
// the tag: a node overfull by it keeps what fits and starts a new node with
// the rest, so ascending inserts fill pages as a build does.
void CdxIndex::Impl::settle(TagState& t, std::vector<Step>& path, size_t level, Node n, const Node& before,
                            bool appending)
{
    const bool isRoot = level == 0;
    const size_t k = n.keyLength;
    // Needs at least one entry, so the empty node is dealt with first.
    auto lastOf = [k](const Node& x) { return std::string_view(x.key(x.count() - 1), k); };
    if (n.count() == 0) {
        // A tag without entries keeps one page: the root turns into an empty root leaf at the same
        // offset, and the header's root pointer stays valid.
        if (isRoot) {
            n.attr = kAttrRoot | kAttrLeaf;
            n.children.clear();
            n.recBits = 0;
            n.left = n.right = kNone;
            writeNode(std::move(n));
            return;
        }
        // The two neighbours are linked to each other before the page joins the free list, so the
        // sibling chain does not lead into a free page.
        if (n.left != kNone)
            setSibling(t, n.left, true, n.right, n.isLeaf());
        if (n.right != kNone)
            setSibling(t, n.right, false, n.left, n.isLeaf());
        freePage(n.offset);
        const Step& up = path[level - 1];
        // The parent's entry for the freed child goes, and the parent is settled in turn. If it
        // becomes empty, or loses its last entry, the same steps apply one level higher.
        Node parent = *up.node;
        parent.keys.erase(up.index * k, k);
        parent.recnos.erase(parent.recnos.begin() + up.index);
        parent.children.erase(parent.children.begin() + up.index);
        settle(t, path, level - 1, std::move(parent), *up.node, false);
        return;
    }
    // A root with a single child adds a level but makes no choice. The child becomes the root and
    // the tree gets one level lower; the child is written first, then the header pointer, and the
    // old root is freed last.
    if (isRoot && !n.isLeaf() && n.count() == 1) {
        Node child = *node(t, n.children[0], n.offset);
        child.attr |= kAttrRoot;
        child.left = child.right = kNone;
        const uint32_t childOffset = child.offset;
        writeNode(std::move(child));
        writeRoot(t, childOffset);
        freePage(n.offset);
        return;
    }
    unsigned char page[kPage] = {};
    if (encodeNode(n, page, &n.recBits)) {
        // The record number is compared as well as the key, because the parent stores both.
        const bool lastChanged = !isRoot
                                 && (before.count() == 0 || lastOf(n) != lastOf(before)
                                     || n.recnos.back() != before.recnos.back());
        if (!lastChanged) {
            storeNode(std::move(n), page);
            return;
        }
        char last[kMaxKeyLength];
        // The last key is copied out because storeNode() moves n away before the parents are
        // updated.
        std::memcpy(last, n.key(n.count() - 1), k);
        const uint32_t lastRecno = n.recnos.back();
        storeNode(std::move(n), page);
        followLastKey(t, path, level, last, lastRecno);
        return;
    }
    // Filling applies to the rightmost node of a level only. Elsewhere an even split leaves room
    // on both sides for later inserts.
    std::vector<Node> parts = appending && n.right == kNone ? splitFilling(n) : splitToFit(n, true);
    // The first part stays at the old offset, so the left neighbour's pointer remains right
    // without a write.
    parts[0].offset = n.offset;
    // The offsets are allocated before a part is written, since each part stores the offsets of
    // its neighbours.
    for (size_t i = 1; i < parts.size(); ++i)
        parts[i].offset = allocPage();
    for (size_t i = 0; i < parts.size(); ++i) {
        parts[i].left = i == 0 ? n.left : parts[i - 1].offset;
        parts[i].right = i + 1 < parts.size() ? parts[i + 1].offset : n.right;
        // The parts get a parent now, so a split root must lose its root mark.
        parts[i].attr &= uint16_t(~kAttrRoot);
    }
    if (n.right != kNone)
        setSibling(t, n.right, false, parts.back().offset, n.isLeaf());
    Node parent;
    size_t at = 0;
    // Splitting the root makes the tree one level higher: an empty new root is started here and
    // receives one entry for each part.
    if (isRoot) {
        parent.offset = allocPage();
        parent.attr = kAttrRoot;
        parent.keyLength = n.keyLength;
        parent.pad = n.pad;
    } else {
        // The parent is edited in a copy that loses its entry for the old node. The path keeps the
        // original, which the recursive call needs as the state before the change.
        parent = *path[level - 1].node;
        at = path[level - 1].index;
        parent.keys.erase(at * k, k);
        parent.recnos.erase(parent.recnos.begin() + at);
        parent.children.erase(parent.children.begin() + at);
    }
    // The parts take consecutive places from at on: with at 2 and two parts, entries 2 and 3 are
    // new and the old entry 3 becomes entry 4.
    for (size_t i = 0; i < parts.size(); ++i) {
        parent.keys.insert((at + i) * k, lastOf(parts[i]));
        parent.recnos.insert(parent.recnos.begin() + at + i, parts[i].recnos.back());
        parent.children.insert(parent.children.begin() + at + i, parts[i].offset);
    }
    // The parts are written before the parent, and the header's root pointer after the new root,
    // so neither refers to a page that has not been written yet.
    for (Node& p : parts)
        writeNode(std::move(p));
    if (isRoot) {
        const uint32_t parentOffset = parent.offset;
        writeNode(std::move(parent));
        writeRoot(t, parentOffset);
    } else {
        settle(t, path, level - 1, std::move(parent), *path[level - 1].node, appending);
    }
}

// Adds an entry to a leaf that has room by editing its page rather than
// encoding it anew; false (nothing written) when the leaf must be encoded
// anew or split.
bool CdxIndex::Impl::insertInPlace(TagState& t, std::vector<Step>& path, std::shared_ptr<const Node>& leaf,
                                   size_t i, std::string_view key, uint32_t recno, bool appending)
{
    const uint32_t offset = leaf->offset;
    if (!file.holds(offset, kPage))
        return false;
    unsigned char page[kPage];
    std::memcpy(page, file.at(offset), kPage);
    LeafSpot spot;
    spot.count = leaf->count();
    spot.i = i;
    // This is the amount counted from the entries, so a page whose free field says something else
    // is refused and gets encoded anew.
    spot.usedBytes = leaf->usedBytes;
    spot.prevKey = i > 0 ? leaf->key(i - 1) : nullptr;
    spot.nextKey = i < leaf->count() ? leaf->key(i) : nullptr;
    spot.nextRecno = i < leaf->count() ? leaf->recnos[i] : 0;
    if (!insertIntoLeaf(page, spot, t.keyLength, t.pad, key.data(), recno))
        return false;
    file.writeAt(offset, page, kPage);
    // Worked out before the node changes, because leaf and n may be the same object and its count
    // is about to grow.
    const bool lastChanged = i == leaf->count();
    // The cached node is changed in place unless a cursor still holds it.
    std::shared_ptr<Node> n = leaf.use_count() <= 2 ? std::const_pointer_cast<Node>(leaf) : std::make_shared<Node>(*leaf);
    n->keys.insert(i * t.keyLength, key);
    n->recnos.insert(n->recnos.begin() + ptrdiff_t(i), recno);
    // The counts are taken from the edited page, so the next in-place insert finds node and page
    // in agreement.
    n->freeField = readLE16(page + kLeafFree);
    n->usedBytes = uint16_t(kLeafSpace - n->freeField);
    // A copy was made, so the cache must now hold that one; the old node lives on with whoever
    // still uses it.
    if (n != leaf)
        cache[offset] = n;
    if (lastChanged)
        followLastKey(t, path, path.size(), key.data(), recno);
    return true;
}

// The node at path level `level` got a new last entry: each parent's key for
// it follows, written in place (key and record number of one interior entry).
void CdxIndex::Impl::followLastKey(TagState& t, std::vector<Step>& path, size_t level, const char* key,
                                   uint32_t recno)
{
    const size_t k = t.keyLength;
    unsigned char bytes[kMaxKeyLength + 4];
    std::memcpy(bytes, key, k);
    // An interior entry is the key, the record number and the child offset. Only the first k + 4
    // bytes are replaced, and the child pointer stays.
    writeBE32(bytes + k, recno);
    for (; level > 0; --level) {
        Step& up = path[level - 1];
        const uint32_t offset = up.node->offset;
        // Interior entries are k + 8 bytes each: with k 10, entry 2 starts 36 bytes after the node
        // header.
        file.writeAt(uint64_t(offset) + kNodeHeader + up.index * (k + 8), bytes, k + 4);
        // Held by the cache and the path only: change it in place.
        std::shared_ptr<Node> n = up.node.use_count() <= 2 ? std::const_pointer_cast<Node>(up.node)
                                                           : std::make_shared<Node>(*up.node);
        std::memcpy(n->keys.data() + up.index * k, key, k);
        n->recnos[up.index] = recno;
        if (n != up.node) {
            cache[offset] = n;
            // The path takes the copy too, so that it does not go on referring to the node with
            // the old key.
            up.node = n;
        }
        // When the child is not the parent's last one, the parent's own last entry is unchanged
        // and the levels above need nothing.
        if (up.index + 1 != n->count())
            break;
    }
}

// Tags are numbered from 0 here and from 1 in the message. The reference is good until load()
// replaces the tags.
TagState& CdxIndex::Impl::tagAt(int tag)
{
    if (tag < 0 || size_t(tag) >= tags.size())
        fail(nullptr, "there is no tag number " + std::to_string(tag + 1));
    return tags[size_t(tag)];
}

const TagState& CdxIndex::Impl::tagAt(int tag) const { return const_cast<Impl*>(this)->tagAt(tag); }

// ---------------------------------------------------------------------------
// Checking

void CdxIndex::Impl::checkTree(const TagState& t, std::unordered_map<uint32_t, std::string>& owner,
                               std::vector<std::string>& faults) const
{
    // Walks a tree level by level and collects faults without throwing. A misplaced value is noted
    // and the walk goes on; a page used twice, a page that cannot be read or a loop ends the walk
    // of this tree.
    auto add = [&](const std::string& what) { faults.push_back(faultText(&t, what)); };
    // What a parent promises about a child: where it is, who points to it, and which entry has to
    // equal the child's last one.
    struct Expect {
        uint32_t offset;
        uint32_t from;
        const Node* parent;
        size_t index;
    };
    std::vector<Expect> level{{t.root, t.header, nullptr, 0}};
    // Keeps the visited nodes alive, because the Expect records of the next level point into them.
    std::vector<std::shared_ptr<const Node>> keep;
    std::string prevKey;
    uint32_t prevRec = 0;
    bool havePrev = false;
    uint64_t depth = 0;
    const size_t k = t.keyLength;
    while (!level.empty()) {
        if (++depth > pageCount()) {
            add("child pointers form a loop");
            return;
        }
        std::vector<std::shared_ptr<const Node>> nodes;
        for (const Expect& e : level) {
            // The owner map is shared by the trees of the file, so this finds a page reached twice
            // within one tag and also a page claimed by two tags.
            auto seen = owner.find(e.offset);
            if (seen != owner.end()) {
                add("node at " + hexOffset(e.from) + " points to " + hexOffset(e.offset)
                    + ", which is already used by " + seen->second);
                return;
            }
            try {
                nodes.push_back(node(t, e.offset, e.from));
            } catch (const EngineError& err) {
                faults.push_back(err.what());
                return;
            }
            owner[e.offset] = t.label;
        }
        std::vector<Expect> next;
        for (size_t i = 0; i < nodes.size(); ++i) {
            const Node& n = *nodes[i];
            const std::string at = hexOffset(n.offset);
            if (n.isRoot() != (depth == 1))
                add(depth == 1 ? "root node at " + at + " lacks the root mark"
                               : "node at " + at + " is marked as a root");
            if (n.isLeaf() != nodes[0]->isLeaf())
                add("node at " + at + " is a " + (n.isLeaf() ? "leaf" : "interior node")
                    + " on a level of " + (nodes[0]->isLeaf() ? "leaves" : "interior nodes"));
            // The level was collected from left to right, so each node's position in it tells what
            // its sibling pointers have to be.
            const uint32_t left = i == 0 ? kNone : nodes[i - 1]->offset;
            const uint32_t right = i + 1 < nodes.size() ? nodes[i + 1]->offset : kNone;
            if (n.left != left)
                add("node at " + at + ": left sibling pointer " + hexOffset(n.left) + " should be "
                    + hexOffset(left));
            if (n.right != right)
                add("node at " + at + ": right sibling pointer " + hexOffset(n.right) + " should be "
                    + hexOffset(right));
            // Only the root may be empty, and it is then the whole tree.
            if (n.count() == 0 && depth > 1) {
                add("node at " + at + " has no keys");
                continue;
            }
            if (const Expect& e = level[i]; e.parent && n.count() > 0
                && compareEntry(n.key(n.count() - 1), n.recnos.back(), e.parent->key(e.index),
                                e.parent->recnos[e.index], k) != 0)
                add("node at " + hexOffset(e.parent->offset) + ": key " + std::to_string(e.index + 1)
                    + " is not the last key of its child at " + at);
            if (n.isLeaf()) {
                if (n.freeField != kLeafSpace - n.usedBytes)
                    add("leaf at " + at + ": free space field says " + std::to_string(n.freeField)
                        + ", the entries leave " + std::to_string(kLeafSpace - n.usedBytes));
                for (size_t j = 0; j < n.count(); ++j) {
                    // The previous entry is carried across leaf boundaries, so the order is
                    // checked over the whole tag. Equality counts as a fault too, as a pair of key
                    // and record number may occur once. After the first fault the rest of the leaf
                    // is skipped.
                    if (havePrev && compareEntry(prevKey.data(), prevRec, n.key(j), n.recnos[j], k) >= 0) {
                        add("leaf at " + at + ": entry " + std::to_string(j + 1) + " is out of order");
                        break;
                    }
                    prevKey.assign(n.key(j), k);
                    prevRec = n.recnos[j];
                    havePrev = true;
                }
            } else {
                for (size_t j = 0; j < n.count(); ++j)
                    next.push_back(Expect{n.children[j], n.offset, &n, j});
            }
        }
        keep.insert(keep.end(), nodes.begin(), nodes.end());
        level = std::move(next);
    }
}

std::vector<std::string> CdxIndex::Impl::check() const
{
    refresh();
    std::vector<std::string> faults;
    std::unordered_map<uint32_t, std::string> owner;
    // The header pages are entered before the trees are walked, so a node or free page pointer
    // that leads into a header is reported.
    owner[0] = owner[kPage] = "the compound header";
    for (const TagState& t : tags)
        owner[t.header] = owner[t.header + kPage] = "the header of " + t.label;
    checkTree(directory, owner, faults);
    for (const TagState& t : tags)
        checkTree(t, owner, faults);
    uint32_t off = freeHead;
    std::unordered_set<uint32_t> seen;
    // The free list is checked after the trees, when owner knows the pages in use. A fault ends
    // the walk, because the link that follows cannot be relied on.
    while (off != 0 && off != kNone) {
        if (off % kPage != 0 || off < kTagHeaderSize || uint64_t(off) + kPage > file.size()) {
            faults.push_back(faultText(nullptr, "free page list points outside the file (to " + hexOffset(off) + ")"));
            break;
        }
        if (!seen.insert(off).second) {
            faults.push_back(faultText(nullptr, "free page list forms a loop at " + hexOffset(off)));
            break;
        }
        if (auto o = owner.find(off); o != owner.end()) {
            faults.push_back(faultText(nullptr, "free page at " + hexOffset(off) + " is also used by " + o->second));
            break;
        }
        unsigned char b[4];
        file.readAt(off, b, 4);
        off = readLE32(b);
    }
    return faults;
}

// ---------------------------------------------------------------------------
// Building a whole file

namespace {

// One tag's tree as an index build lays it out: leaves filled in key order,
// then each interior level, the root last. The leaf boundaries and every
// entry's duplicate and trailing counts are worked out once, here; the pages
// are then written straight from the sorted keys.
struct TreePlan {
    // The keys and record numbers are borrowed, not copied, and must stay in place until
    // writeTree() has run.
    const char* keys = nullptr;
    const uint32_t* recnos = nullptr;
    size_t n = 0;
    uint16_t k = 0;
    char pad = ' ';
    LeafLayout layout{};
    std::vector<uint8_t> dups, trails;
    std::vector<size_t> leafStart; // first entry of each leaf, then n
    // Bytes taken in each leaf, table and keys together; the free-space field is derived from it.
    std::vector<uint16_t> leafUsed;
    size_t pages = 0;

    // leafStart has one more element than there are leaves, the closing n.
    size_t leaves() const { return leafStart.size() - 1; }
};

// Leaves of a built tag keep this much room for later inserts, so that a key
// added in the middle of a freshly built tag mostly fits its leaf instead of
// splitting it (any fill is valid; the free-space field says what is left).
constexpr size_t kBuildLeafReserve = kLeafSpace / 8;

// Divides sorted entries into leaves of at most limit bytes and counts the pages of the whole
// tree, without writing any. The input has to be in compareEntry() order, since each key is
// shortened against the one before it.
TreePlan planTree(const char* keys, const uint32_t* recnos, size_t n, uint16_t k, char pad, uint8_t recBits,
                  size_t limit)
{
    TreePlan p;
    p.keys = keys;
    p.recnos = recnos;
    p.n = n;
    p.k = k;
    p.pad = pad;
    p.layout = leafLayout(k, recBits);
    p.dups.resize(n);
    p.trails.resize(n);
    p.leafStart.push_back(0);
    const size_t eb = p.layout.entryBytes;
    size_t used = 0, begin = 0;
    for (size_t i = 0; i < n; ++i) {
        const char* key = keys + i * k;
        const unsigned trail = trailOf(key, k, pad);
        unsigned dup = i > begin ? commonPrefix(key - k, key, k - trail) : 0;
        // The first entry of a leaf is taken whatever its size, so no leaf but that of an empty
        // tag is left empty.
        if (i > begin && used + eb + (k - dup - trail) > limit) {
            p.leafStart.push_back(i);
            p.leafUsed.push_back(uint16_t(used));
            begin = i;
            used = 0;
            // An entry that opens a leaf cannot share bytes and grows. With k 10, three-byte
            // entries, dup 4 and trail 3 it would have added 3 + 3 = 6 bytes, and as a first entry
            // it adds 3 + 7 = 10.
            dup = 0;
        }
        used += eb + (k - dup - trail);
        p.dups[i] = uint8_t(dup);
        p.trails[i] = uint8_t(trail);
    }
    // Closes the last leaf. With no entries leafStart is {0, 0}, which makes one empty leaf, so an
    // empty tag still has a root.
    p.leafStart.push_back(n);
    p.leafUsed.push_back(uint16_t(used));
    const size_t cap = interiorCapacity(k);
    p.pages = p.leaves();
    // Counts the interior levels up to a single root, rounding up. With 100 leaves and 20 entries
    // to a node there are 5 parents and 1 root, 106 pages in all. writeTree() has to arrive at the
    // same number.
    for (size_t count = p.leaves(); count > 1;) {
        count = (count + cap - 1) / cap;
        p.pages += count;
    }
    return p;
}

// Writes one leaf in the same format as encodeLeaf(), with the counts and sizes taken from the
// plan. The page must be zeroed, as the gap in the middle is not written.
void encodeLeafRun(const TreePlan& p, size_t leaf, unsigned char* page, uint16_t attr, uint32_t left, uint32_t right)
{
    const size_t b = p.leafStart[leaf], e = p.leafStart[leaf + 1], count = e - b;
    const LeafLayout& l = p.layout;
    const size_t used = p.leafUsed[leaf];
    writeLE16(page + kNodeAttr, attr);
    writeLE16(page + kNodeCount, uint16_t(count));
    writeLE32(page + kNodeLeft, left);
    writeLE32(page + kNodeRight, right);
    writeLE16(page + kLeafFree, uint16_t(kLeafSpace - used));
    writeLE32(page + kLeafRecMask, maskFor(l.recBits));
    page[kLeafDupMask] = uint8_t(maskFor(l.dupBits));
    page[kLeafTrailMask] = uint8_t(maskFor(l.trailBits));
    page[kLeafRecBits] = l.recBits;
    page[kLeafDupBits] = l.dupBits;
    page[kLeafTrailBits] = l.trailBits;
    page[kLeafEntryBytes] = l.entryBytes;
    unsigned char* entry = page + kLeafEntries;
    size_t pos = kPage;
    const unsigned k = p.k, shiftD = l.recBits, shiftT = l.recBits + l.dupBits;
    for (size_t i = b; i < e; ++i) {
        const unsigned dup = p.dups[i], trail = p.trails[i];
        const uint64_t v = uint64_t(p.recnos[i]) | (uint64_t(dup) << shiftD) | (uint64_t(trail) << shiftT);
        for (unsigned j = 0; j < l.entryBytes; ++j)
            entry[j] = uint8_t(v >> (8 * j));
        entry += l.entryBytes;
        const size_t cnt = k - dup - trail;
        pos -= cnt;
        // The key is read from the sorted array at its own index, and the shared prefix at its
        // front is skipped.
        std::memcpy(page + pos, p.keys + i * k + dup, cnt);
    }
}

// Writes the tree's pages into `image` at `first` (a file offset) and on;
// returns the root's offset.
uint32_t writeTree(const TreePlan& p, unsigned char* image, uint32_t first)
{
    const size_t leaves = p.leaves();
    const uint32_t k = p.k;
    std::vector<size_t> lastEntry(leaves);
    std::vector<uint32_t> offsets(leaves);
    // The leaves occupy consecutive pages, so the siblings are simply one page before and one
    // after.
    for (size_t i = 0; i < leaves; ++i) {
        const uint32_t off = first + uint32_t(i * kPage);
        offsets[i] = off;
        lastEntry[i] = p.leafStart[i + 1] - 1; // wraps for an empty tag, which has no parent
        encodeLeafRun(p, i, image + off, uint16_t(kAttrLeaf | (leaves == 1 ? kAttrRoot : 0)),
                      i == 0 ? kNone : off - kPage, i + 1 < leaves ? off + kPage : kNone);
    }
    uint32_t next = first + uint32_t(leaves * kPage);
    const size_t cap = interiorCapacity(p.k);
    // Each round writes one interior level above the previous one and ends when a single node is
    // left. A tree of one leaf skips this, and its leaf was already marked as the root.
    while (offsets.size() > 1) {
        const size_t count = offsets.size(), parents = (count + cap - 1) / cap;
        std::vector<size_t> upLast(parents);
        std::vector<uint32_t> upOffsets(parents);
        for (size_t j = 0; j < parents; ++j) {
            const uint32_t off = next + uint32_t(j * kPage);
            unsigned char* page = image + off;
            // Parents are filled to capacity from the left and the last one takes the rest: 45
            // children at 20 to a node give 20, 20 and 5.
            const size_t from = j * cap, to = std::min(count, from + cap);
            writeLE16(page + kNodeAttr, uint16_t(parents == 1 ? kAttrRoot : 0));
            writeLE16(page + kNodeCount, uint16_t(to - from));
            writeLE32(page + kNodeLeft, j == 0 ? kNone : off - kPage);
            writeLE32(page + kNodeRight, j + 1 < parents ? off + kPage : kNone);
            unsigned char* q = page + kNodeHeader;
            for (size_t c = from; c < to; ++c) {
                // The parent's entry is a copy of the last entry below the child, so lastEntry
                // carries that index upwards level by level.
                std::memcpy(q, p.keys + lastEntry[c] * k, k);
                writeBE32(q + k, p.recnos[lastEntry[c]]);
                writeBE32(q + k + 4, offsets[c]);
                q += k + 8;
            }
            upLast[j] = lastEntry[to - 1];
            upOffsets[j] = off;
        }
        next += uint32_t(parents * kPage);
        lastEntry.swap(upLast);
        offsets.swap(upOffsets);
    }
    return offsets[0];
}

// Fills a zeroed header. The pool holds the key text, a zero byte, the FOR text and a zero byte,
// and both lengths include the terminator. For "NAME" the key length is 5 and the FOR text starts
// at 5.
void writeHeader(unsigned char* h, uint32_t root, uint16_t keyLength, uint8_t options, bool descending,
                 const std::string& keyText, const std::string& forText)
{
    writeLE32(h + kHdrRoot, root);
    writeLE16(h + kHdrKeyLength, keyLength);
    h[kHdrOptions] = options;
    h[kHdrSignature] = 1;
    writeLE16(h + kHdrOrder, descending ? 1 : 0);
    writeLE16(h + kHdrForOffset, uint16_t(keyText.size() + 1));
    writeLE16(h + kHdrForLength, uint16_t(forText.size() + 1));
    writeLE16(h + kHdrKeyOffset, 0);
    writeLE16(h + kHdrKeyTextLength, uint16_t(keyText.size() + 1));
    std::memcpy(h + kHdrPool, keyText.data(), keyText.size());
    std::memcpy(h + kHdrPool + keyText.size() + 1, forText.data(), forText.size());
}

// Makes the complete file in memory: the directory's header and pages, then each tag's header
// directly followed by its pages. Bad input throws, so nothing has been written to disk at that
// point.
std::string buildImage(const std::string& fileName, const std::vector<TagEntries>& input, uint32_t counter)
{
    auto bad = [&](const std::string& what) { return EngineError(fileName + ": " + what); };
    struct Built {
        const TagEntries* tag;
        std::string name;
        std::string keys; // sorted copies, when the input was not sorted
        std::vector<uint32_t> recnos;
        TreePlan plan;
    };
    std::vector<Built> built;
    // The capacity is needed for more than speed: each plan points into its own Built entry when
    // the keys had to be sorted, and moving the entries could leave those pointers dangling.
    built.reserve(input.size());
    std::set<std::string> names;
    for (const TagEntries& te : input) {
        const std::string name = upperAscii(te.info.name);
        const uint16_t k = te.info.keyLength;
        if (name.empty() || name.size() > kDirectoryKeyLength || name.find(' ') != std::string::npos)
            throw bad("tag name '" + te.info.name + "' is not 1 to 10 characters without blanks");
        if (!names.insert(name).second)
            throw bad("tag " + name + " is given twice");
        if (k == 0 || k > kMaxKeyLength)
            throw bad("tag " + name + ": key length " + std::to_string(k) + " is not 1 to 240");
        if (te.keys.size() != te.recnos.size() * k)
            throw bad("tag " + name + ": key bytes do not match the entry count");
        // The 2 stands for the zero bytes that end the two texts in the pool.
        if (te.info.keyExpression.size() + te.info.forExpression.size() + 2 > kPoolSize)
            throw bad("tag " + name + ": key and FOR expressions are too long");
        const size_t n = te.recnos.size();
        const char pad = padByte(te.info.keyType);
        uint32_t maxRec = 0;
        bool sorted = true;
        for (size_t i = 0; i < n; ++i) {
            maxRec = std::max(maxRec, te.recnos[i]);
            // Equal neighbours count as sorted. As soon as one pair is out of order the comparing
            // stops, but the loop runs on to find the largest record number.
            if (sorted && i > 0
                && compareEntry(te.keys.data() + (i - 1) * k, te.recnos[i - 1], te.keys.data() + i * k,
                                te.recnos[i], k) > 0)
                sorted = false;
        }
        built.push_back(Built{&te, name, {}, {}, {}});
        Built& b = built.back();
        const char* keys = te.keys.data();
        const uint32_t* recnos = te.recnos.data();
        if (!sorted) {
            std::vector<size_t> order(n);
            for (size_t i = 0; i < n; ++i)
                order[i] = i;
            // Sorts positions and not the keys themselves, so each key of k bytes is copied just
            // once, into its final place.
            std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
                return compareEntry(te.keys.data() + a * k, te.recnos[a], te.keys.data() + b * k, te.recnos[b], k) < 0;
            });
            b.keys.assign(n * k, '\0');
            b.recnos.resize(n);
            for (size_t i = 0; i < n; ++i) {
                std::memcpy(b.keys.data() + i * k, te.keys.data() + order[i] * k, k);
                b.recnos[i] = te.recnos[order[i]];
            }
            keys = b.keys.data();
            recnos = b.recnos.data();
        }
        b.plan = planTree(keys, recnos, n, k, pad, bitsFor(maxRec), kLeafSpace - kBuildLeafReserve);
    }

    // The directory's size depends on the header offsets it holds, and they on
    // its size; a couple of rounds settle it.
    std::vector<uint32_t> headers(built.size());
    std::vector<size_t> byName(built.size());
    for (size_t i = 0; i < byName.size(); ++i)
        byName[i] = i;
    // Headers are placed in input order while the directory lists the tags by name, as its keys
    // must ascend like those of other trees.
    std::sort(byName.begin(), byName.end(), [&](size_t a, size_t b) { return built[a].name < built[b].name; });
    std::string dirKeys;
    std::vector<uint32_t> dirRecnos;
    TreePlan dir;
    size_t dirPages = 1;
    for (int round = 0; round < 8; ++round) {
        // Lays out the tags behind a directory of the size assumed so far. If the plan below needs
        // 3 pages where 1 was assumed, the headers move and the next round starts from 3.
        uint64_t at = kTagHeaderSize + dirPages * kPage;
        for (size_t i = 0; i < built.size(); ++i) {
            // Computed in 64 bits and tested before the narrowing, since offsets in the file have
            // 32.
            if (at + kTagHeaderSize + built[i].plan.pages * kPage > 0xFFFFFFFFull)
                throw bad("the index would exceed 4 GB");
            headers[i] = uint32_t(at);
            at += kTagHeaderSize + built[i].plan.pages * kPage;
        }
        dirKeys.clear();
        dirRecnos.clear();
        uint32_t maxRec = 0;
        for (size_t i : byName) {
            std::string key = built[i].name;
            key.resize(kDirectoryKeyLength, ' ');
            dirKeys += key;
            dirRecnos.push_back(headers[i]);
            maxRec = std::max(maxRec, headers[i]);
        }
        // The directory is packed to the full leaf space, without the reserve that the tags get.
        dir = planTree(dirKeys.data(), dirRecnos.data(), dirRecnos.size(), kDirectoryKeyLength, ' ', bitsFor(maxRec),
                       kLeafSpace);
        // The assumed size was right, so the header offsets stored in the plan are the final ones.
        if (dir.pages == dirPages)
            break;
        dirPages = dir.pages;
    }

    uint64_t total = kTagHeaderSize + dir.pages * kPage;
    for (const Built& b : built)
        total += kTagHeaderSize + b.plan.pages * kPage;
    // The zeros matter: free space, unused header fields and the terminators of the texts are not
    // written separately.
    std::string image(size_t(total), '\0');
    unsigned char* base = reinterpret_cast<unsigned char*>(image.data());
    const uint32_t dirRoot = writeTree(dir, base, kTagHeaderSize);
    writeHeader(base, dirRoot, kDirectoryKeyLength, kOptDirectory | kOptCompound | kOptCompact, false, "", "");
    writeBE32(base + kHdrCounter, counter);
    for (size_t i = 0; i < built.size(); ++i) {
        const Built& b = built[i];
        // The tree starts right after the tag's header, in the place that the rounds above set
        // aside for it.
        const uint32_t root = writeTree(b.plan, base, headers[i] + kTagHeaderSize);
        const TagInfo& info = b.tag->info;
        uint8_t options = kOptCompound | kOptCompact;
        if (info.unique)
            options |= kOptUnique;
        if (!info.forExpression.empty())
            options |= kOptFor;
        writeHeader(base + headers[i], root, info.keyLength, options, info.descending, info.keyExpression,
                    info.forExpression);
    }
    return image;
}

} // namespace

// ---------------------------------------------------------------------------
// CdxIndex

CdxIndex::CdxIndex() = default;
// Defined here because deleting an Impl needs its full type, which only this file has.
CdxIndex::~CdxIndex() = default;
// A move hands over the pointer and leaves the Impl where it is, so cursors made before keep
// working with the new owner.
CdxIndex::CdxIndex(CdxIndex&&) noexcept = default;
CdxIndex& CdxIndex::operator=(CdxIndex&&) noexcept = default;

// Opens the file and reads the tag list. When load() throws, the half-made index is destroyed with
// no counter pending, and the file is not written to.
CdxIndex CdxIndex::open(const std::filesystem::path& path, OpenMode mode)
{
    CdxIndex index;
    index.m_impl = std::make_unique<Impl>();
    index.m_impl->path = path;
    index.m_impl->mode = mode;
    index.m_impl->file = IndexFile::open(path, mode);
    index.m_impl->load();
    return index;
}

namespace {

// Copies the caller's key types over the guesses that load() made. At this point load() has
// decoded directory nodes only, so the tags' nodes are decoded with the right pad from the start.
void applyKeyTypes(std::vector<TagState>& tags, std::vector<TagInfo>& infos, const std::vector<TagEntries>& given)
{
    for (size_t i = 0; i < tags.size(); ++i)
        for (const TagEntries& g : given)
            if (upperAscii(g.info.name) == tags[i].info.name) {
                tags[i].info.keyType = infos[i].keyType = g.info.keyType;
                tags[i].pad = padByte(g.info.keyType);
            }
}

} // namespace

// The new file replaces an existing one under this path before it is opened, and an image that
// cannot be built throws before the old file is touched.
CdxIndex CdxIndex::create(const std::filesystem::path& path, const std::vector<TagEntries>& tags, OpenMode mode)
{
    replaceFile(path, buildImage(path.filename().string(), tags, 0));
    CdxIndex index = open(path, mode);
    applyKeyTypes(index.m_impl->tags, index.m_impl->infos, tags);
    return index;
}

const std::filesystem::path& CdxIndex::path() const { return m_impl->path; }
std::string CdxIndex::name() const { return m_impl->name(); }
const std::vector<TagInfo>& CdxIndex::tags() const { return m_impl->infos; }

// Ignores the case of ASCII letters and returns -1 for an unknown name.
int CdxIndex::tagIndex(std::string_view name) const
{
    const std::string wanted = upperAscii(name);
    for (size_t i = 0; i < m_impl->tags.size(); ++i)
        if (m_impl->tags[i].info.name == wanted)
            return int(i);
    return -1;
}

// Changes how the tag's pages are read, not the file. Cached nodes with the old pad no longer
// match in node() and are decoded again when next needed.
void CdxIndex::setKeyType(int tag, KeyType type)
{
    TagState& t = m_impl->tagAt(tag);
    t.info.keyType = m_impl->infos[size_t(tag)].keyType = type;
    t.pad = padByte(type);
}

void CdxIndex::rebuild(const std::vector<TagEntries>& tags)
{
    Impl& d = *m_impl;
    // Brings the counter up to date first, so that the rebuilt file gets a number above the last
    // one stored.
    d.refresh();
    replaceFile(d.path, buildImage(d.name(), tags, d.counter + 1));
    // The image already contains its counter. A pending flush belonged to the replaced file and
    // would write that file's free list head into the new one.
    d.counterPending = false;
    // After the rename the old descriptor and mapping still belong to the replaced file, so the
    // path has to be opened again.
    d.file = IndexFile::open(d.path, d.mode);
    d.load();
    applyKeyTypes(d.tags, d.infos, tags);
}

// Adds the pair unless it is already there, trying the cheapest of three ways first. A key of the
// wrong length throws; an existing pair is no error and leaves the file and its counter alone.
void CdxIndex::insert(int tag, std::string_view key, uint32_t recno)
{
    Impl& d = *m_impl;
    d.refresh();
    TagState& t = d.tagAt(tag);
    // The length is tested before the walk, because the functions below read keyLength bytes from
    // key.data() without looking at its size.
    if (key.size() != t.keyLength)
        d.fail(&t, "a key of " + std::to_string(key.size()) + " bytes does not match the key length "
                       + std::to_string(t.keyLength));
    switch (d.insertInPage(t, key, recno)) {
    case 1:
        d.finishWrite();
        return;
    case 2:
        return;
    default:
        break;
    }
    std::vector<Impl::Step> path;
    path.reserve(8);
    auto leaf = d.descend(t, key.data(), recno, &path);
    const size_t i = lowerBound(*leaf, key.data(), recno);
    if (i < leaf->count() && compareEntry(leaf->key(i), leaf->recnos[i], key.data(), recno, t.keyLength) == 0)
        return;
    // Appending means behind the last entry of the last leaf. It makes settle() split at the end,
    // so ascending inserts leave full leaves behind them.
    const bool appending = i == leaf->count() && leaf->right == kNone;
    if (!d.insertInPlace(t, path, leaf, i, key, recno, appending)) {
        // The change goes into a copy, so that settle() can compare it with the untouched leaf and
        // see whether the last entry changed.
        Node copy = *leaf;
        copy.keys.insert(i * t.keyLength, key);
        copy.recnos.insert(copy.recnos.begin() + ptrdiff_t(i), recno);
        d.settle(t, path, path.size(), std::move(copy), *leaf, appending);
    }
    d.finishWrite();
}

// Removes one exact pair of key and record number, and returns false when it is missing or the key
// has the wrong length. Leaves are given up when they become empty; neighbours that are merely
// sparse are not merged.
bool CdxIndex::remove(int tag, std::string_view key, uint32_t recno)
{
    Impl& d = *m_impl;
    d.refresh();
    TagState& t = d.tagAt(tag);
    if (key.size() != t.keyLength)
        return false;
    std::vector<Impl::Step> path;
    auto leaf = d.descend(t, key.data(), recno, &path);
    const size_t i = lowerBound(*leaf, key.data(), recno);
    if (i == leaf->count() || compareEntry(leaf->key(i), leaf->recnos[i], key.data(), recno, t.keyLength) != 0)
        return false;
    Node copy = *leaf;
    copy.keys.erase(i * t.keyLength, t.keyLength);
    copy.recnos.erase(copy.recnos.begin() + i);
    // Taking out the last entry of a leaf lowers the parents' keys, and taking out its only entry
    // frees the page; settle() covers both.
    d.settle(t, path, path.size(), std::move(copy), *leaf, false);
    d.finishWrite();
    return true;
}

std::vector<std::string> CdxIndex::check() const { return m_impl->check(); }
void CdxIndex::sync()
{
    // The pending header fields go into the mapping first, so the flush that follows includes
    // them.
    m_impl->flushCounter();
    m_impl->file.sync();
}

// ---------------------------------------------------------------------------
// Cursor

struct CdxIndex::Cursor::State {
    // Not owned: the index has to outlive its cursors.
    const CdxIndex::Impl* impl = nullptr;
    int tag = -1;
    // The cursor's share of the leaf it stands on. Inserts and removals replace a node that is
    // held elsewhere, so the cursor sees its leaf unchanged until it moves to another one or is
    // positioned anew.
    std::shared_ptr<const Node> leaf;
    size_t pos = 0;
    bool valid = false;
    uint64_t steps = 0;

    const TagState& tagState() const { return impl->tagAt(tag); }

    // Goes to the first entry of the next leaf that has entries. At the end of the chain the
    // cursor becomes invalid, and next() and prev() then return false until it is positioned
    // again.
    bool stepRight()
    {
        const TagState& t = tagState();
        for (;;) {
            if (leaf->right == kNone)
                return valid = false;
            if (++steps > impl->pageCount())
                impl->fail(&t, "sibling pointers form a loop");
            leaf = impl->node(t, leaf->right, leaf->offset);
            // The chain is followed without going through a parent, so the level is checked here;
            // an interior node's keys would otherwise pass for entries.
            if (!leaf->isLeaf())
                impl->fail(&t, "leaf sibling at " + hexOffset(leaf->offset) + " is not a leaf");
            if (leaf->count() > 0) {
                pos = 0;
                return valid = true;
            }
        }
    }
    // The mirror of stepRight(): it follows the left pointers and stops on the last entry of the
    // leaf it finds.
    bool stepLeft()
    {
        const TagState& t = tagState();
        for (;;) {
            if (leaf->left == kNone)
                return valid = false;
            if (++steps > impl->pageCount())
                impl->fail(&t, "sibling pointers form a loop");
            leaf = impl->node(t, leaf->left, leaf->offset);
            if (!leaf->isLeaf())
                impl->fail(&t, "leaf sibling at " + hexOffset(leaf->offset) + " is not a leaf");
            if (leaf->count() > 0) {
                pos = leaf->count() - 1;
                return valid = true;
            }
        }
    }
    bool edge(bool toLast)
    {
        valid = false;
        steps = 0;
        // A cursor made by the default constructor belongs to no index, and positioning it just
        // fails.
        if (!impl)
            return false;
        // Comes before tagState(), since a reload replaces the tag list that the reference points
        // into.
        impl->refresh();
        const TagState& t = tagState();
        auto n = impl->node(t, t.root, t.header);
        uint64_t depth = 0;
        while (!n->isLeaf()) {
            if (n->count() == 0)
                impl->fail(&t, "node at " + hexOffset(n->offset) + " has no keys");
            if (++depth > impl->pageCount())
                impl->fail(&t, "child pointers form a loop");
            n = impl->node(t, toLast ? n->children.back() : n->children.front(), n->offset);
        }
        leaf = n;
        // An empty leaf is passed over in the direction of the remaining entries. For an empty tag
        // the root leaf has no sibling, so the result is false.
        if (leaf->count() == 0)
            return toLast ? stepLeft() : stepRight();
        pos = toLast ? leaf->count() - 1 : 0;
        return valid = true;
    }
};

CdxIndex::Cursor::Cursor() : m_state(std::make_unique<State>()) {}
CdxIndex::Cursor::~Cursor() = default;
CdxIndex::Cursor::Cursor(Cursor&&) noexcept = default;
CdxIndex::Cursor& CdxIndex::Cursor::operator=(Cursor&&) noexcept = default;
// The copy gets its own position but shares the leaf, so the two move independently without
// decoding it twice.
CdxIndex::Cursor::Cursor(const Cursor& o) : m_state(std::make_unique<State>(*o.m_state)) {}
CdxIndex::Cursor& CdxIndex::Cursor::operator=(const Cursor& o)
{
    if (this != &o)
        m_state = std::make_unique<State>(*o.m_state);
    return *this;
}

bool CdxIndex::Cursor::first() { return m_state->edge(false); }
bool CdxIndex::Cursor::last() { return m_state->edge(true); }

// Moves within the held leaf without consulting the file, and goes to the cache or the mapping
// only at a leaf boundary.
bool CdxIndex::Cursor::next()
{
    State& s = *m_state;
    if (!s.valid)
        return false;
    if (s.pos + 1 < s.leaf->count()) {
        ++s.pos;
        return true;
    }
    return s.stepRight();
}

bool CdxIndex::Cursor::prev()
{
    State& s = *m_state;
    if (!s.valid)
        return false;
    if (s.pos > 0) {
        --s.pos;
        return true;
    }
    return s.stepLeft();
}

// Stands on the first entry at or above (key, recno). True means that such an entry exists, not
// that it equals the key, so the caller compares key() when that matters. A key longer than the
// tag's keys is cut to their length.
bool CdxIndex::Cursor::seek(std::string_view key, uint32_t recno)
{
    State& s = *m_state;
    s.valid = false;
    s.steps = 0;
    if (!s.impl)
        return false;
    s.impl->refresh();
    const TagState& t = s.tagState();
    std::string wanted(key.substr(0, t.keyLength));
    if (wanted.size() < t.keyLength) {
        // Zero bytes sort first, so this finds the first key with that prefix or above.
        wanted.resize(t.keyLength, '\0');
        // A partial key should reach the first of several equal keys, so the record number given
        // is replaced by the lowest one. With key length 5, "AB" becomes "AB" and three zero bytes
        // with record 0.
        recno = 0;
    }
    s.leaf = s.impl->descend(t, wanted.data(), recno, nullptr);
    s.pos = lowerBound(*s.leaf, wanted.data(), recno);
    if (s.pos < s.leaf->count())
        return s.valid = true;
    // The pair is above the leaf's last entry, so the answer can only be in a leaf to the right;
    // behind the last leaf the seek fails.
    return s.stepRight();
}

bool CdxIndex::Cursor::valid() const { return m_state->valid; }

// The view points into the leaf the cursor holds. It is good until the cursor moves to another
// leaf, is assigned or is destroyed, so it has to be copied to be kept longer.
std::string_view CdxIndex::Cursor::key() const
{
    const State& s = *m_state;
    if (!s.valid)
        return {};
    return std::string_view(s.leaf->key(s.pos), s.leaf->keyLength);
}

uint32_t CdxIndex::Cursor::recno() const { return m_state->valid ? m_state->leaf->recnos[m_state->pos] : 0; }

CdxIndex::Cursor CdxIndex::cursor(int tag) const
{
    // Called for its check alone: a tag number out of range throws here and not at the first use
    // of the cursor.
    m_impl->tagAt(tag);
    // The cursor starts without a position; first(), last() or seek() must succeed before key()
    // and recno() return an entry.
    Cursor c;
    c.m_state->impl = m_impl.get();
    c.m_state->tag = tag;
    return c;
}

} // namespace engine
