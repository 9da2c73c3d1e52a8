#pragma once
// Byte layout of CDX pages and the node codec shared by CdxIndex and its
// tests. Layouts: ../../shared/formats/xbase.md, section 3.
#include <cstdint>
#include <string>
#include <vector>

namespace engine::cdx {

constexpr uint32_t kPage = 512;
constexpr uint32_t kTagHeaderSize = 1024;
constexpr uint32_t kNone = 0xFFFFFFFF;

// Tag header (the compound header at offset 0 has the same shape).
constexpr size_t kHdrRoot = 0;
constexpr size_t kHdrFree = 4;        // compound header only
constexpr size_t kHdrCounter = 8;     // compound header only, big-endian
constexpr size_t kHdrKeyLength = 12;
constexpr size_t kHdrOptions = 14;
constexpr size_t kHdrSignature = 15;
constexpr size_t kHdrPageSizes = 16;  // foreign writers: header length, page length
constexpr size_t kHdrForeignMark = 20;
constexpr size_t kHdrOrder = 502;
constexpr size_t kHdrForOffset = 504;
constexpr size_t kHdrForLength = 506;
constexpr size_t kHdrKeyOffset = 508;
constexpr size_t kHdrKeyTextLength = 510;
constexpr size_t kHdrPool = 512;
constexpr size_t kPoolSize = 512;

constexpr uint8_t kOptUnique = 0x01;
constexpr uint8_t kOptFor = 0x08;
constexpr uint8_t kOptCompact = 0x20;
constexpr uint8_t kOptCompound = 0x40;
constexpr uint8_t kOptDirectory = 0x80;

constexpr uint16_t kMaxKeyLength = 240;
constexpr uint16_t kDirectoryKeyLength = 10;

// Node header.
constexpr uint16_t kAttrRoot = 1;
constexpr uint16_t kAttrLeaf = 2;
constexpr size_t kNodeAttr = 0;
constexpr size_t kNodeCount = 2;
constexpr size_t kNodeLeft = 4;
constexpr size_t kNodeRight = 8;
constexpr size_t kNodeHeader = 12;

// Leaf header after the node header.
constexpr size_t kLeafFree = 12;
constexpr size_t kLeafRecMask = 14;
constexpr size_t kLeafDupMask = 18;
constexpr size_t kLeafTrailMask = 19;
constexpr size_t kLeafRecBits = 20;
constexpr size_t kLeafDupBits = 21;
constexpr size_t kLeafTrailBits = 22;
constexpr size_t kLeafEntryBytes = 23;
constexpr size_t kLeafEntries = 24;
constexpr size_t kLeafSpace = kPage - kLeafEntries; // 488

constexpr size_t kInteriorSpace = kPage - kNodeHeader; // 500
inline size_t interiorCapacity(uint16_t keyLength) { return kInteriorSpace / (keyLength + 8u); }

// One decoded node. Keys are stored back to back at full length.
struct Node {
    uint32_t offset = 0;
    uint16_t attr = 0;
    uint32_t left = kNone;
    uint32_t right = kNone;
    uint16_t keyLength = 0;
    char pad = ' ';
    std::string keys;
    std::vector<uint32_t> recnos;
    std::vector<uint32_t> children; // interior nodes only
    uint8_t recBits = 0;            // leaf: record-number width never to go below
    uint16_t freeField = 0;         // leaf: free-space field as read
    uint16_t usedBytes = 0;         // leaf: bytes the entries really take

    bool isLeaf() const { return attr & kAttrLeaf; }
    bool isRoot() const { return attr & kAttrRoot; }
    size_t count() const { return recnos.size(); }
    const char* key(size_t i) const { return keys.data() + i * keyLength; }
};

struct LeafLayout {
    uint8_t recBits, dupBits, trailBits, entryBytes;
};
uint8_t bitsFor(uint64_t value);
// Widths by the rule D = T = bits(K), E = smallest >= 3 holding recBits.
LeafLayout leafLayout(uint16_t keyLength, uint8_t recBits);

// Encodes into a zeroed 512-byte page; false when the entries do not fit.
bool encodeLeaf(const Node& node, unsigned char* page, uint8_t* usedRecBits = nullptr);
// Bytes the entries of a leaf take (entry table plus stored key bytes).
size_t leafBytes(const Node& node);
void encodeInterior(const Node& node, unsigned char* page);
// Decodes a page; returns an empty string or the fault found.
std::string decodeNode(const unsigned char* page, uint32_t offset, uint16_t keyLength, char pad,
                       Node& out);

} // namespace engine::cdx
