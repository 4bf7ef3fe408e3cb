#include "copy/text.h"

namespace copy {
namespace {

// The length of the UTF-8 sequence that starts at `at`, 0 when the bytes
// there are none: no overlong forms, no surrogates, nothing past U+10FFFF.
size_t Utf8Length(const std::string& text, size_t at) {
  auto byte = [&](size_t i) { return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u; };
  auto follows = [&](size_t i, unsigned low = 0x80, unsigned high = 0xBF) {
    return byte(i) >= low && byte(i) <= high;
  };
  unsigned lead = byte(0);
  if (lead >= 0xC2 && lead <= 0xDF) return follows(1) ? 2 : 0;
  if (lead == 0xE0) return follows(1, 0xA0) && follows(2) ? 3 : 0;
  if (lead == 0xED) return follows(1, 0x80, 0x9F) && follows(2) ? 3 : 0;
  if (lead >= 0xE1 && lead <= 0xEF) return follows(1) && follows(2) ? 3 : 0;
  if (lead == 0xF0) return follows(1, 0x90) && follows(2) && follows(3) ? 4 : 0;
  if (lead >= 0xF1 && lead <= 0xF3) return follows(1) && follows(2) && follows(3) ? 4 : 0;
  if (lead == 0xF4) return follows(1, 0x80, 0x8F) && follows(2) && follows(3) ? 4 : 0;
  return 0;
}

}  // namespace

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

std::string ShownName(const std::string& name) {
  // A name on a shared drive may hold control codes; shown as they stand
  // they would drive the terminal. A C1 code (U+0080 to U+009F) acts as an
  // escape on terminals that honour 8-bit controls, and so may a lone byte
  // of 80h or more that is no valid UTF-8: each becomes "?", while letters
  // written in UTF-8 stay as they are.
  std::string upper = Upper(name);
  std::string shown;
  shown.reserve(upper.size());
  size_t at = 0;
  while (at < upper.size()) {
    unsigned char byte = static_cast<unsigned char>(upper[at]);
    if (byte < 0x80) {
      shown += byte < 0x20 || byte == 0x7F ? '?' : static_cast<char>(byte);
      ++at;
      continue;
    }
    size_t length = Utf8Length(upper, at);
    bool c1 = length == 2 && byte == 0xC2 && static_cast<unsigned char>(upper[at + 1]) < 0xA0;
    if (length == 0 || c1) {
      shown += '?';
      at += length == 0 ? 1 : length;
      continue;
    }
    shown.append(upper, at, length);
    at += length;
  }
  return shown;
}

std::string ShownKey(const std::string& key) {
  if (key == "\r" || key == "\n") return key;
  if (key.size() == 2 && key[0] == '\0') return ShownName(key.substr(1));
  return ShownName(key);
}

}  // namespace copy
