// The byte-wise, case-sensitive string operations of the copy driver, with
// positions counted from 1, and names as messages show them.
#pragma once

#include <cstdint>
#include <string>

namespace copy {

// Position of the first occurrence of `pattern` in `text`, 0 when there is
// none; an empty pattern gives 1.
int16_t Position(const std::string& text, const std::string& pattern);

// The bytes a to z made capitals; every other byte stays.
std::string Upper(std::string text);

// A name as messages show it: a to z upper-cased; each control code (C0,
// DEL and C1) and each byte that is no valid UTF-8 as "?"; other UTF-8
// characters as they are.
std::string ShownName(const std::string& name);

// A key as its echo shows it on a screen: shown as a name is, but for the
// line end (CR or LF), which stays, and the 00h that starts an extended
// key, which shows as nothing.
std::string ShownKey(const std::string& key);

// The decimal text of a number: no leading blank, "-" straight in front of a
// negative one.
std::string Decimal(int32_t number);

}  // namespace copy
