#pragma once
// Text forms of field values inside a record (xBase rules):
// N and F are right-aligned ASCII, rounded half away from zero to the field's
// decimals, "-0" written as "0", a value that does not fit is refused;
// C is left-aligned, padded with blanks; M (FoxPro 2) is the block number as
// right-aligned text, blanks for "no memo".
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace engine {

// Reads N/F text: blanks trimmed; all blank -> nullopt (no value); all '*' -> 0;
// accepts leading zeros and '+'. Text that is no number -> 0.
std::optional<double> parseNumber(std::string_view text);
// Formats v into exactly `length` bytes with `decimals` decimals. Returns false
// (and leaves `out` unchanged) when the value does not fit.
bool formatNumber(double v, int length, int decimals, std::string& out);
// Memo pointer text -> block number; 0 when blank or 0.
uint32_t parseMemoBlock(std::string_view text);
// Block number -> 10-byte pointer text (blanks for 0).
std::string formatMemoBlock(uint32_t block, int length = 10);

} // namespace engine
