// UTF-8 as cp290d.conf's names and the week's charts read it.
#pragma once

#include <cstddef>
#include <string>

namespace base {

// The length of the well-formed UTF-8 character at text[at], 0 when the
// bytes there are not one (a Latin-1 byte, a cut sequence, an overlong
// form, a surrogate, past U+10FFFF).
std::size_t utf8_length(const std::string& text, std::size_t at);

// True when every byte of text belongs to a well-formed character.
bool valid_utf8(const std::string& text);

}  // namespace base
