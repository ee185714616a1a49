// Code page 437 glyphs as UTF-8, for terminals whose character set is UTF-8.
#pragma once

#include <string>
#include <string_view>

namespace pc {

// The Unicode code point of a code page 437 glyph. Bytes below 0x80 are
// themselves, except the glyph-only control codes 0x01-0x06, 0x0E-0x1A and
// 0x1C-0x1F (the pulse's card suits, arrows and triangles): those show as
// their glyphs. NUL, bell, backspace, tab, line feed, vertical tab, form
// feed, carriage return and escape stay control codes.
char32_t cp437_code_point(unsigned char byte);
// Appends bytes converted to UTF-8.
void append_cp437_as_utf8(std::string& out, std::string_view bytes);

}  // namespace pc
