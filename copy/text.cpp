#include "copy/text.h"

namespace copy {

int16_t Position(const std::string& text, const std::string& pattern) {
  size_t at = text.find(pattern);
  return at == std::string::npos ? 0 : static_cast<int16_t>(at + 1);
}

std::string Upper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

std::string Decimal(int32_t number) { return std::to_string(number); }

}  // namespace copy
