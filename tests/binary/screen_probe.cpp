// A small program over the console operations and the real machine half,
// for the cursor tests: it reads the cursor row around output and moves,
// and writes what it saw to standard error, one item a line.
#include <unistd.h>

#include <string>

#include "platform/console.h"

namespace {

void Report(const std::string& text) {
  std::string line = text + "\n";
  ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
}

// Waits for the terminal's go-ahead key, reporting the keys before it.
void AwaitKey(char wanted) {
  for (;;) {
    std::string key = platform::InKey();
    if (key.size() == 1 && key[0] == wanted) return;
    if (!key.empty()) Report("key " + key);
    platform::InputWait(10);
  }
}

}  // namespace

int main(int argc, char** argv) {
  platform::ProgramStart(argc, argv);
  Report("row " + std::to_string(platform::CursorRow()));
  platform::PrintLine("copying");
  Report("row " + std::to_string(platform::CursorRow()));
  for (int block = 0; block < 20; ++block) {
    platform::Locate(platform::CursorRow(), 10);
    platform::PrintText("....");
  }
  // The key poll comes before the row report: the terminal side types its
  // go-ahead as soon as it has read three rows, and a poll after that report
  // could take the go-ahead for a key kept from the cursor question.
  std::string key = platform::InKey();
  if (!key.empty()) Report("key " + key);
  Report("row " + std::to_string(platform::CursorRow()));
  AwaitKey('w');  // the window was resized meanwhile
  Report("row " + std::to_string(platform::CursorRow()));
  platform::EndProgram(0);
}
