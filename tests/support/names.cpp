/*
 * Plain string helpers that work byte by byte, without the locale, and return new values.
 */
#include "tests/support/names.h"

#include <sstream>

namespace support {

std::string Upper(std::string text) {
  for (char& c : text) {
    // Bytes outside a to z, those of UTF-8 letters included, stay as they are.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string DosName(const std::string& host_path) {
  std::string name = "C:" + host_path;
  for (char& c : name) {
    if (c == '/') c = '\\';
  }
  return name;
}

size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  // One step past each hit, not past the whole part: "aa" stands twice in "aaa".
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

std::vector<std::string> Rows(const std::string& screen) {
  std::vector<std::string> rows;
  std::istringstream in(screen);
  // A final line end opens no further row: "a\nb\n" gives two.
  for (std::string row; std::getline(in, row);) rows.push_back(row);
  return rows;
}

std::string TrimmedRight(std::string row) {
  while (!row.empty() && row.back() == ' ') row.pop_back();
  return row;
}

}  // namespace support
