#include "platform/host/machine/key_decoder.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace host {
namespace {

constexpr char kEsc = 0x1B;         // ESC
constexpr size_t kLongestHeld = 32;  // longer than any key sequence a terminal sends

// PC scan codes of the keys a terminal sends as sequences.
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kPageUp = 0x49;
constexpr uint8_t kPageDown = 0x51;
constexpr uint8_t kInsert = 0x52;
constexpr uint8_t kDelete = 0x53;
constexpr uint8_t kF1 = 0x3B;        // F1 to F10 are 3Bh to 44h
constexpr uint8_t kF6 = 0x40;
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
constexpr uint8_t kShiftTab = 0x0F;
constexpr uint8_t kCtrlAt = 0x03;    // Ctrl+@ (Ctrl+2), which DOS gives as 00h 03h

void Extended(std::string& keys, uint8_t scan) {
  keys.push_back('\0');
  keys.push_back(static_cast<char>(scan));
}

void Plain(std::string& keys, uint8_t byte) {
  if (byte == 0x7F) {  // Backspace as the terminal sends it
    keys.push_back(0x08);
  } else if (byte == 0x00) {
    // A bare 00h would make the reader wait for a scan code that never comes.
    Extended(keys, kCtrlAt);
  } else {
    keys.push_back(static_cast<char>(byte));
  }
}

bool DigitsAndSemicolons(std::string_view text) {
  for (char c : text) {
    if ((c < '0' || c > '9') && c != ';') return false;
  }
  return true;
}

// The first parameter of a sequence; `fallback` when it is empty.
int FirstParameter(std::string_view parameters, int fallback) {
  if (parameters.empty() || parameters[0] == ';') return fallback;
  int value = 0;
  for (char c : parameters) {
    if (c == ';') break;
    if (value < 10000) value = value * 10 + (c - '0');
  }
  return value;
}

uint8_t LetterKey(char final_byte) {
  switch (final_byte) {
    case 'A': return kUp;
    case 'B': return kDown;
    case 'C': return kRight;
    case 'D': return kLeft;
    case 'H': return kHome;
    case 'F': return kEnd;
    case 'P': return kF1;
    case 'Q': return kF1 + 1;
    case 'R': return kF1 + 2;
    case 'S': return kF1 + 3;
    default: return kUnknownKeyScan;
  }
}

uint8_t TildeKey(int number) {
  switch (number) {
    case 1: case 7: return kHome;  // 7 and 8: rxvt's Home and End
    case 2: return kInsert;
    case 3: return kDelete;
    case 4: case 8: return kEnd;
    case 5: return kPageUp;
    case 6: return kPageDown;
    case 11: case 12: case 13: case 14: case 15: return static_cast<uint8_t>(kF1 + number - 11);
    case 17: case 18: case 19: case 20: case 21: return static_cast<uint8_t>(kF6 + number - 17);
    case 23: return kF11;
    case 24: return kF12;
    default: return kUnknownKeyScan;
  }
}

// A cursor position report: ESC [ row ; column R.
bool TakeReport(KeyDecoder& decoder, std::string_view parameters) {
  size_t semicolon = parameters.find(';');
  if (semicolon == std::string_view::npos || semicolon == 0 ||
      semicolon + 1 == parameters.size() ||
      parameters.find(';', semicolon + 1) != std::string_view::npos) {
    return false;
  }
  decoder.report_row = FirstParameter(parameters, 1);
  decoder.report_column = FirstParameter(parameters.substr(semicolon + 1), 1);
  decoder.report_seen = true;
  --decoder.reports_due;
  return true;
}

void FinishControlSequence(KeyDecoder& decoder, std::string_view parameters, char final_byte,
                           std::string& keys) {
  if (!DigitsAndSemicolons(parameters)) {
    Extended(keys, kUnknownKeyScan);  // private forms: mouse, focus and the like
    return;
  }
  if (final_byte == 'R' && decoder.reports_due > 0 && TakeReport(decoder, parameters)) return;
  if (final_byte == '~') {
    Extended(keys, TildeKey(FirstParameter(parameters, 0)));
  } else if (final_byte == 'Z') {
    Extended(keys, kShiftTab);
  } else {
    Extended(keys, LetterKey(final_byte));  // modifiers (1;5A and such) give the plain key
  }
}

void Feed(KeyDecoder& decoder, uint8_t byte, std::string& keys) {
  std::string& held = decoder.held;
  if (held.empty()) {
    if (byte == kEsc) {
      held.push_back(kEsc);
    } else {
      Plain(keys, byte);
    }
    return;
  }
  if (held.size() == 1) {
    if (byte == '[' || byte == 'O') {
      held.push_back(static_cast<char>(byte));
      return;
    }
    keys.push_back(kEsc);  // Esc, and the next byte is a key of its own
    held.clear();
    Feed(decoder, byte, keys);
    return;
  }
  bool control = held[1] == '[';
  if (control && held.size() == 2 && byte == '[') {  // the Linux console's F1 to F5: ESC [ [ A-E
    held.push_back('[');
    return;
  }
  if (control && held.size() == 3 && held[2] == '[') {
    held.clear();
    if (byte >= 'A' && byte <= 'E') {
      Extended(keys, static_cast<uint8_t>(kF1 + byte - 'A'));
    } else {
      Extended(keys, kUnknownKeyScan);
    }
    return;
  }
  bool parameter = control ? (byte >= 0x20 && byte <= 0x3F)
                           : ((byte >= '0' && byte <= '9') || byte == ';');
  if (parameter) {
    held.push_back(static_cast<char>(byte));
    if (held.size() > kLongestHeld) {
      held.clear();
      Extended(keys, kUnknownKeyScan);
    }
    return;
  }
  std::string parameters = held.substr(2);
  held.clear();
  if (byte >= 0x40 && byte <= 0x7E) {
    if (control) {
      FinishControlSequence(decoder, parameters, static_cast<char>(byte), keys);
    } else {
      Extended(keys, LetterKey(static_cast<char>(byte)));
    }
    return;
  }
  // A byte that cannot belong to the sequence ends it; the byte is a key.
  Extended(keys, kUnknownKeyScan);
  Feed(decoder, byte, keys);
}

}  // namespace

void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, std::string& keys) {
  for (char c : bytes) Feed(decoder, static_cast<uint8_t>(c), keys);
}

void FlushHeldKeys(KeyDecoder& decoder, std::string& keys) {
  std::string& held = decoder.held;
  if (held.empty()) return;
  if (held.size() <= 2) {
    keys.push_back(kEsc);
    if (held.size() == 2) keys.push_back(held[1]);
  } else {
    Extended(keys, kUnknownKeyScan);
  }
  held.clear();
}

}  // namespace host
