#pragma once
// A settings file in the Windows profile format:
//
//   ; comment
//   [Section]
//   key=value
//
// Section and key names compare without regard to ASCII letter case; names and
// values are taken without their surrounding blanks. Of several sections or
// keys with one name the first counts. Lines of any other shape are kept as they
// stand but carry no value.
//
// Creating an IniFile does not touch the file. Every call reads the file afresh
// and every write replaces it whole: the new text goes to a temporary file in
// the same folder, which is then renamed over the old one, so the file on disk
// is always either the old or the new text.
#include <optional>
#include <string>

namespace os {

class IniFile {
public:
    explicit IniFile(std::string fileName);

    const std::string& fileName() const { return m_fileName; }

    // The value of `key` in `section`, or nullopt when the file cannot be read
    // or holds no such key. Never throws.
    std::optional<std::string> readValue(const std::string& section, const std::string& key) const;

    // `fallback` unless the key exists.
    std::string readString(const std::string& section, const std::string& key,
                           const std::string& fallback) const;

    // The key's value as a whole number. The value must be a number as a whole:
    // "0x" or "0X" followed by one to eight hexadecimal digits (read as the
    // 32 bits of the number, so 0xFFFFFFFF is -1), or decimal digits with an
    // optional sign that fit into 32 bits. Anything else - an empty value,
    // "12px", "0x", a decimal out of range - and a missing file, section or
    // key give `fallback`. Never throws.
    int readInteger(const std::string& section, const std::string& key, int fallback) const;

    // Sets the key to `value`. The line of an existing key is replaced in
    // place; a missing key is added after the last entry of its section, a
    // missing section at the end of the file, a missing file is created. Every
    // other line stays as it was, in its order.
    // Throws OsError "Unable to write to <file name>" when the file cannot be
    // read (an existing one) or written.
    void writeString(const std::string& section, const std::string& key, const std::string& value);

    // writeString with the decimal text of `value`.
    void writeInteger(const std::string& section, const std::string& key, int value);

private:
    std::string m_fileName;
};

} // namespace os
