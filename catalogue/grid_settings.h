#pragma once
// The URL list's column widths in the settings file: one key per column index
// ("0", "1", ...) in a section, the width in pixels. Both walks go from the
// last column to the first, so a new file holds the keys last column first.
// Grid is any grid with columnCount(), columnWidth(i) and setColumnWidth(i, w).
#include "os/ini_file.h"

#include <string>

constexpr int kDefaultColumnWidth = 200;

// Sets every column's width from the file; a missing file, section or key,
// or a value that is no whole number (decimal, or 0x and hex digits), gives
// kDefaultColumnWidth. Never fails.
template <class Grid>
void LoadGridColumnWidths(Grid& grid, const std::string& fileName, const std::string& section)
{
    const os::IniFile settings(fileName);
    for (int i = grid.columnCount(); i > 0;) {
        --i;
        grid.setColumnWidth(i, settings.readInteger(section, std::to_string(i), kDefaultColumnWidth));
    }
}

// Writes every column's width in decimal; other sections and keys of the file
// stay. Throws os::OsError "Unable to write to <file>" when it cannot write.
template <class Grid>
void SaveGridColumnWidths(const Grid& grid, const std::string& fileName, const std::string& section)
{
    os::IniFile settings(fileName);
    for (int i = grid.columnCount(); i > 0;) {
        --i;
        settings.writeInteger(section, std::to_string(i), grid.columnWidth(i));
    }
}
