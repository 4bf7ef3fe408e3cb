// The key source: standard input, decoded when it is a terminal, with the
// cursor position reports that arrive among the keys.
#pragma once

namespace host {

// Takes standard input as the key source: decoded when it is a terminal,
// byte for byte otherwise.
void SetUpKeys();

// Waits up to `milliseconds` for a cursor position report among the keys;
// keys that come first are kept, in order. True with the report stored.
bool AwaitKeysReport(int milliseconds, int& row, int& column);

}  // namespace host
