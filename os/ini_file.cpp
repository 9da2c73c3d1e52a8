/*
 * Reads and edits a settings file by splitting its text into classified lines. Both reading and
 * writing go through readContent, parse, findSection and findEntry; a reader then cuts the value
 * out of the line found, while a writer changes or adds lines, joins them all and hands the result
 * to replaceFile. No parsed state is kept between calls. Helpers report failures as plain runtime
 * errors, which readValue turns into nullopt and writeString into an OsError naming the file.
 */
#include "os/ini_file.h"

#include "os/os_error.h"

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace os {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// A string of blanks only gives an empty one, since b runs up to e and the second loop then stops
// at once.
std::string trim(const std::string& s)
{
    std::size_t b = 0, e = s.size();
    while (b < e && isBlank(s[b])) ++b;
    while (e > b && isBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// Bytes outside A to Z pass unchanged, so accented or Cyrillic letters in names must match byte
// for byte.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

bool sameName(const std::string& a, const std::string& b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i])) return false;
    return true;
}

// One line of the file with its terminator, and what it means.
struct Line {
    enum class Kind { Other, Section, Entry };
    std::string text;       // as in the file, terminator included
    Kind kind = Kind::Other;
    std::string name;       // section or key name, trimmed
    std::size_t valueStart = 0; // entries: the offset just after '='
};

// A line that is written and not looked at again.
Line plainLine(std::string text)
{
    Line line;
    line.text = std::move(text);
    return line;
}

std::string withoutTerminator(const std::string& text)
{
    std::size_t e = text.size();
    while (e > 0 && (text[e - 1] == '\n' || text[e - 1] == '\r')) --e;
    return text.substr(0, e);
}

// The text members joined in order give back the content exactly. writeString relies on this to
// leave the lines it does not touch as they were.
std::vector<Line> parse(const std::string& content)
{
    std::vector<Line> lines;
    std::size_t pos = 0;
    while (pos < content.size()) {
        std::size_t nl = content.find('\n', pos);
        // A last line without a newline runs to the end of the content and keeps no terminator.
        std::size_t end = nl == std::string::npos ? content.size() : nl + 1;
        Line line;
        line.text = content.substr(pos, end - pos);
        std::string body = withoutTerminator(line.text);
        std::size_t b = 0;
        // Only the scan skips the mark; it stays in the line's text. Without the skip a "[" right
        // after it would not be seen as a section header.
        if (pos == 0 && body.compare(0, 3, "\xEF\xBB\xBF") == 0) b = 3; // UTF-8 byte order mark
        while (b < body.size() && (body[b] == ' ' || body[b] == '\t')) ++b;
        if (b < body.size() && body[b] == '[') {
            // A header without "]" is still a section, named by the rest of the line.
            std::size_t close = body.find(']', b + 1);
            line.kind = Line::Kind::Section;
            line.name = trim(body.substr(b + 1, close == std::string::npos ? std::string::npos : close - b - 1));
        } else if (b < body.size() && body[b] != ';') {
            // The first "=" splits the line, so "a=b=c" is key "a" with value "b=c". A line
            // without one stays Other.
            std::size_t eq = body.find('=', b);
            if (eq != std::string::npos) {
                line.kind = Line::Kind::Entry;
                line.name = trim(body.substr(b, eq - b));
                line.valueStart = eq + 1;
            }
        }
        lines.push_back(std::move(line));
        pos = end;
    }
    return lines;
}

// The file's text, or nullopt when it does not exist; throws when it exists
// and cannot be read.
std::optional<std::string> readContent(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // Just these two errors count as a missing file. Any other must throw, or writeString
        // would take an unreadable file for an empty one and replace its contents.
        if (errno == ENOENT || errno == ENOTDIR) return std::nullopt;
        throw std::runtime_error("stat");
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("open");
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) throw std::runtime_error("read");
    return out.str();
}

// Index of the first section header named `section`, or lines.size().
std::size_t findSection(const std::vector<Line>& lines, const std::string& section)
{
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i].kind == Line::Kind::Section && sameName(lines[i].name, section)) return i;
    return lines.size();
}

// Index of the first entry `key` of the section starting at `header`, or lines.size().
std::size_t findEntry(const std::vector<Line>& lines, std::size_t header, const std::string& key)
{
    // The search ends at the next header, so keys in a later section of the same name are not
    // found.
    for (std::size_t i = header + 1; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i)
        if (lines[i].kind == Line::Kind::Entry && sameName(lines[i].name, key)) return i;
    return lines.size();
}

// Sets result only when it returns true; the caller's variable is untouched otherwise.
bool parseInteger(const std::string& text, int& result)
{
    // A bare "0x" fails the length test and goes on to the decimal branch, which rejects it at the
    // "x".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        std::uint64_t v = 0;
        for (std::size_t i = 2; i < text.size(); ++i) {
            char c = text[i];
            int d;
            if (c >= '0' && c <= '9') d = c - '0';
            else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
            else return false;
            v = v * 16 + std::uint64_t(d);
            // Checked after each digit, this keeps v within 32 bits, so the next multiplication by
            // 16 cannot overflow 64 bits.
            if (v > 0xFFFFFFFFull) return false;
        }
        result = static_cast<int>(static_cast<std::uint32_t>(v));
        return true;
    }
    std::size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    // Refuses an empty text and a sign with no digits after it.
    if (i == text.size()) return false;
    std::int64_t v = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        v = v * 10 + (text[i] - '0');
        // The limit is one above the largest int so that "-2147483648" gets through; the check
        // after the sign is applied then refuses the same digits without a minus.
        if (v > 2147483648LL) return false;
    }
    if (negative) v = -v;
    if (v > 2147483647LL) return false;
    result = static_cast<int>(v);
    return true;
}

void writeAll(int fd, const std::string& data)
{
    std::size_t done = 0;
    while (done < data.size()) {
        // write may take fewer bytes than asked, so the loop goes on from the first byte not yet
        // written.
        ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("write");
        }
        done += std::size_t(n);
    }
}

// Replaces `path` by `content` through a temporary file in the same folder.
void replaceFile(const std::string& path, const std::string& content, const struct stat* old)
{
    std::string tmp;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        tmp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        // O_EXCL makes the call fail on a name already in use instead of overwriting that file;
        // the loop then tries the next number. Any other error ends the attempts.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
    }
    if (fd < 0) throw std::runtime_error("create");
    try {
        // Gives the new file the permission bits of the one it replaces. With no old file, 0666
        // less the umask stands.
        if (old) ::fchmod(fd, old->st_mode & 07777);
        writeAll(fd, content);
        // The data must reach the disk before the rename, or a power loss could leave the final
        // name on an incomplete file.
        if (::fsync(fd) != 0) throw std::runtime_error("fsync");
        if (::close(fd) != 0) {
            // Marks the descriptor as gone so that the handler below does not close it again; its
            // number may already belong to another open file.
            fd = -1;
            throw std::runtime_error("close");
        }
        fd = -1;
        if (::rename(tmp.c_str(), path.c_str()) != 0) throw std::runtime_error("rename");
    } catch (...) {
        if (fd >= 0) ::close(fd);
        ::unlink(tmp.c_str());
        throw;
    }
    // Syncing the folder makes the rename itself durable. Errors are ignored here because the new
    // file is already in place.
    std::string dir = std::filesystem::path(path).parent_path().string();
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

} // namespace

IniFile::IniFile(std::string fileName) : m_fileName(std::move(fileName)) {}

std::optional<std::string> IniFile::readValue(const std::string& section, const std::string& key) const
{
    std::optional<std::string> content;
    try {
        content = readContent(m_fileName);
    } catch (...) {
        return std::nullopt;
    }
    if (!content) return std::nullopt;
    std::vector<Line> lines = parse(*content);
    std::size_t header = findSection(lines, section);
    if (header == lines.size()) return std::nullopt;
    std::size_t entry = findEntry(lines, header, key);
    if (entry == lines.size()) return std::nullopt;
    const Line& line = lines[entry];
    // valueStart was measured from the start of the line, so it fits the text without its
    // terminator too: "key = 5 " gives "5".
    return trim(withoutTerminator(line.text).substr(line.valueStart));
}

std::string IniFile::readString(const std::string& section, const std::string& key,
                                const std::string& fallback) const
{
    // A key that exists with nothing after "=" gives an empty string, not the fallback.
    return readValue(section, key).value_or(fallback);
}

int IniFile::readInteger(const std::string& section, const std::string& key, int fallback) const
{
    std::optional<std::string> value = readValue(section, key);
    int result;
    if (value && parseInteger(*value, result)) return result;
    return fallback;
}

void IniFile::writeString(const std::string& section, const std::string& key, const std::string& value)
{
    // Tested outside the try block so that the caller gets invalid_argument and not OsError. A
    // line break would turn one entry into several lines.
    if (hasLineBreak(section) || hasLineBreak(key) || hasLineBreak(value))
        throw std::invalid_argument("IniFile: a section, key or value must not hold a line break");
    try {
        // Write through a symbolic link to the file it names rather than replace the link.
        std::string path = m_fileName;
        std::error_code ec;
        if (std::filesystem::is_symlink(path, ec)) {
            auto target = std::filesystem::canonical(path, ec);
            if (!ec) path = target.string();
        }
        struct stat old {};
        bool exists = ::stat(path.c_str(), &old) == 0;
        std::string content = readContent(path).value_or(std::string());
        std::vector<Line> lines = parse(content);

        std::string eol = "\n";
        // The first terminated line decides the line ending for added lines; a file without one
        // gets "\n".
        for (const Line& l : lines) {
            if (l.text.empty() || l.text.back() != '\n') continue;
            if (l.text.size() >= 2 && l.text[l.text.size() - 2] == '\r') eol = "\r\n";
            break;
        }
        std::string entryText = key + "=" + value + eol;

        std::size_t header = findSection(lines, section);
        if (header == lines.size()) {
            if (!lines.empty()) {
                Line& last = lines.back();
                // Ends an unterminated last line first, or the new header would be glued to it.
                // The blank separator line is added only if the last line is not blank itself.
                if (last.text.back() != '\n') last.text += eol;
                if (!trim(last.text).empty()) lines.push_back(plainLine(eol));
            }
            lines.push_back(plainLine("[" + section + "]" + eol));
            lines.push_back(plainLine(entryText));
        } else {
            std::size_t entry = findEntry(lines, header, key);
            if (entry != lines.size()) {
                Line& line = lines[entry];
                std::string body = withoutTerminator(line.text);
                std::string terminator = line.text.substr(body.size());
                // Everything up to "=" is kept, and with it the indentation and spelling of the
                // key: setting 7 turns "  Key = 5" into "  Key =7".
                line.text = body.substr(0, line.valueStart) + value + (terminator.empty() ? eol : terminator);
            } else {
                std::size_t after = header;
                for (std::size_t i = header + 1; i < lines.size() && lines[i].kind != Line::Kind::Section; ++i)
                    if (!trim(lines[i].text).empty()) after = i;
                Line& prev = lines[after];
                if (prev.text.empty() || prev.text.back() != '\n') prev.text += eol;
                lines.insert(lines.begin() + std::ptrdiff_t(after + 1), plainLine(entryText));
            }
        }

        std::string out;
        for (const Line& l : lines) out += l.text;
        replaceFile(path, out, exists ? &old : nullptr);
    } catch (const std::exception&) {
        throw OsError("Unable to write to " + m_fileName);
    }
}

void IniFile::writeInteger(const std::string& section, const std::string& key, int value)
{
    writeString(section, key, std::to_string(value));
}

} // namespace os
