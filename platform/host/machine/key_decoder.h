// Turns the bytes a terminal sends for key presses into the keys a DOS
// program reads: plain bytes stay plain, and cursor and function keys, which
// arrive as escape sequences, become 00h followed by the PC scan code.
//
// Choices a terminal leaves open:
// - A lone Esc cannot be told from the start of a sequence until time shows
//   nothing follows; the caller calls FlushHeldKeys once about 50 ms pass
//   with bytes still held.
// - Esc followed by '[' (CSI) or 'O' (SS3) starts a sequence. Esc followed
//   by any other byte, even in the same read (Esc then s typed fast, or an
//   Alt combination), is Esc and then that byte: a terminal never sends
//   those as one key the program could act on.
// - A held Esc '[' or Esc 'O' with nothing behind it is Esc and then the
//   '[' or 'O': a terminal writes a whole sequence at once, so a bare
//   introducer came from fingers.
// - A sequence that is complete but not known, or one cut short by a byte
//   that cannot belong to it, is one extended key with scan code 00h (no PC
//   key has it), never an Esc: an unknown key must not abort a prompt.
// - Enter (0Dh once ICRNL is off) stays 0Dh; Backspace (7Fh) becomes 08h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

inline constexpr uint8_t kUnknownKeyScan = 0x00;  // scan code of any key we cannot name

struct KeyDecoder {
  std::string held;  // an escape sequence not yet complete
  // Cursor position reports asked for and not yet seen. While one is due, a
  // sequence of the report's form is taken as the report, not as a key.
  int reports_due = 0;
  bool report_seen = false;
  int report_row = 0;  // from the report, counted from 1
  int report_column = 0;
};

// Decodes terminal bytes, appending the keys to `keys` (DOS bytes, extended
// keys as two). An incomplete sequence at the end stays held for the next
// call. A cursor position report, when one is due, sets report_seen, row and
// column and adds no key.
void DecodeKeyBytes(KeyDecoder& decoder, std::string_view bytes, std::string& keys);

// Gives up waiting for the rest of a held sequence, appending what the held
// bytes stand for to `keys`. Nothing is appended when nothing is held.
void FlushHeldKeys(KeyDecoder& decoder, std::string& keys);

}  // namespace host
