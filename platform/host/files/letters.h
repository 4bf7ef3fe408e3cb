// The bytes of a DOS name that the lookups tell apart: separators and
// letters of either case.
#pragma once

namespace host {

inline bool IsSeparator(char c) { return c == '\\' || c == '/'; }

inline bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Whether two bytes are the same letter in either case, or the same byte.
inline bool SameLetter(unsigned char a, unsigned char b) {
  if (a >= 'a' && a <= 'z') a = static_cast<unsigned char>(a - 'a' + 'A');
  if (b >= 'a' && b <= 'z') b = static_cast<unsigned char>(b - 'a' + 'A');
  return a == b;
}

}  // namespace host
