#include "tests/support/names.h"

namespace support {

std::string Upper(std::string text) {
  for (char& c : text) {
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
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

}  // namespace support
