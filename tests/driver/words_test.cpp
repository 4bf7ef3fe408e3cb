// The shell's words: each taken whole, several source words run in turn
// with the last word as their destination, in one run with one exit status.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "copy/run_state.h"
#include "copy/text.h"
#include "tests/driver/fixture.h"
#include "tests/support/rows.h"

namespace driver_test {
namespace {

// Runs the copy program inside the test process against scripted keys, drives and arguments, and
// checks what it prints, which files it leaves and its exit status. Two parameterized tests share
// the counting helper. The first walks a table of command lines: each row is expanded against a
// temporary directory, its setup arranged before the program starts, and its expectations compared
// afterwards. The second uses a scripted floppy drive as destination, to show that the drive is
// read before the words are refused. Everything scripted has to be in place before the run, since
// the program only returns once it has ended.
const std::string kLockPrompt = "File Locked - Retry in 5 secs: (S)kip, (A)bort? ";
const std::string kNotFound = "No Source File(s) Found (File Not Found)\r\n";
const std::string kAborted = "\r\nCopy Aborted\r\n";

// Steps one character past each match, so overlapping occurrences count too. It backs the exact
// totals of "Copying " and of error lines, which a search for expected pieces alone would not
// give: an extra line would go unnoticed there.
size_t Count(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

enum class Setup {
  kNone,
  kEscAfterFirstCopy,     // Esc typed while the first file is copied
  kEscAtStart,            // Esc waiting before anything is copied
  kAbortAtLock,           // a.txt held exclusively, A typed at the prompt
  kDriveAGivenUp,         // drive A not ready, Esc at its prompt
  kDestinationBecomesFile,  // dst replaced by a file while a.txt is copied
};

struct WordsRow {
  const char* name;
  std::vector<std::string> words;  // $R: the temporary directory
  Setup setup;
  int status;
  // Order matters, other text may stand between the pieces, and an empty list checks nothing.
  std::vector<std::string> printed;  // in this order in the output; $S: the shown directory
  std::vector<std::string> copied;   // dst/NAME holds src/NAME
  std::vector<std::string> untouched;  // dst/NAME does not exist
  // The exact number of "Copying " in the output, so a file copied beyond those named in the row
  // fails it.
  int copy_lines;
  // Empty means no check, so a row cannot use this to ask for no output at all.
  std::string whole;  // when given, all that is printed after the banner
};

void PrintTo(const WordsRow& row, std::ostream* out) { *out << row.name; }

const std::string kCopyA = "Copying $S/SRC/A.TXT to $S/DST/A.TXT";
const std::string kCopyB = "Copying $S/SRC/B.TXT to $S/DST/B.TXT";
// Repeated slashes before an absolute path still name the same file on Linux, so the word grows
// past 40,000 bytes while its source stays src/a.txt.
const std::string kSlashes(40000, '/');

const WordsRow kWordsRows[] = {
    {"a quoted blank stays inside the source word", {"$R/src/my report.txt", "$R/dst"}, Setup::kNone, 0,
     {"Copying $S/SRC/MY REPORT.TXT to $S/DST/MY REPORT.TXT"}, {"my report.txt"}, {"my", "report.txt"}, 1, ""},
    {"a source word past 32,767 bytes keeps its destination", {kSlashes + "$R/src/a.txt", "$R/dst"},
     Setup::kNone, 0, {" to $S/DST/A.TXT"}, {"a.txt"}, {}, 1, ""},
    {"every word but the last is a source", {"$R/src/a.txt", "$R/src/b.txt", "$R/src/*.doc", "$R/dst"},
     Setup::kNone, 0, {kCopyA, kCopyB, "Copying $S/SRC/C.DOC to $S/DST/C.DOC"}, {"a.txt", "b.txt", "c.doc"},
     {}, 3, ""},
    {"a word that finds nothing has its line, the next goes on",
     {"$R/src/*.zip", "$R/src/a.txt", "$R/nodir/*.*", "$R/src/b.txt", "$R/dst"}, Setup::kNone, 1,
     {kNotFound, kCopyA, "No Source File(s) Found (Path Not Found)\r\n", kCopyB}, {"a.txt", "b.txt"}, {}, 2, ""},
    {"an empty source word finds no file", {"", "$R/src/a.txt", "$R/dst"}, Setup::kNone, 1, {kNotFound, kCopyA},
     {"a.txt"}, {}, 1, ""},
    {"Esc between two words stops the run", {"$R/src/a.txt", "$R/src/b.txt", "$R/dst"},
     Setup::kEscAfterFirstCopy, 1, {kCopyA, kAborted}, {"a.txt"}, {"b.txt"}, 1, ""},
    {"Esc after a word that found nothing", {"$R/src/*.zip", "$R/src/a.txt", "$R/dst"}, Setup::kEscAtStart, 1,
     {kNotFound, kAborted}, {}, {"a.txt"}, 0, ""},
    {"an abort at the lock stops every word", {"$R/src/a.txt", "$R/src/b.txt", "$R/dst"}, Setup::kAbortAtLock,
     1, {kLockPrompt + "A\r\n"}, {}, {"a.txt", "b.txt"}, 0, ""},
    {"a drive given up in a later word ends the run", {"$R/src/a.txt", "A:*.*", "$R/src/b.txt", "$R/dst"},
     Setup::kDriveAGivenUp, 1, {kCopyA, "Drive A not ready."}, {"a.txt"}, {"b.txt"}, 1, ""},
    // Several source words onto one file would leave it holding the last
    // and lose the rest; report.txt, the one file, must stay "kept".
    {"several words onto an existing file copy nothing", {"$R/src/a.txt", "$R/src/b.txt", "$R/src/report.txt"},
     Setup::kNone, 1, {}, {}, {}, 0, "Destination File Error ($S/SRC/REPORT.TXT)\r\n"},
    {"a middle word that finds nothing changes nothing of it",
     {"$R/src/a.txt", "$R/src/*.zip", "$R/src/report.txt"}, Setup::kNone, 1, {}, {}, {}, 0,
     "Destination File Error ($S/SRC/REPORT.TXT)\r\n"},
    {"several words onto a new file make none", {"$R/src/*.txt", "$R/src/*.doc", "$R/dst/new.txt"},
     Setup::kNone, 1, {}, {}, {"new.txt", "a.txt", "c.doc"}, 0, "Destination File Error ($S/DST/NEW.TXT)\r\n"},
    {"a missing directory with its separator is no directory", {"$R/src/a.txt", "$R/src/b.txt", "$R/nodir/"},
     Setup::kNone, 1, {}, {}, {}, 0, "Destination File Error ($S/NODIR/)\r\n"},
    {"an empty destination word is no directory", {"$R/src/a.txt", "$R/src/b.txt", ""}, Setup::kNone, 1, {}, {},
     {}, 0, "Destination File Error ()\r\n"},
    {"several words onto a directory through a link", {"$R/src/a.txt", "$R/src/b.txt", "$R/link"}, Setup::kNone,
     0, {"Copying $S/SRC/A.TXT to $S/LINK/A.TXT", "Copying $S/SRC/B.TXT to $S/LINK/B.TXT"}, {"a.txt", "b.txt"},
     {}, 2, ""},
    {"a destination that stops being a directory stops the next word", {"$R/src/a.txt", "$R/src/b.txt", "$R/dst"},
     Setup::kDestinationBecomesFile, 1, {kCopyA, "Destination File Error ($S/DST)\r\n"}, {}, {}, 1, ""},
};

class WordsTest : public DriverTest, public ::testing::WithParamInterface<WordsRow> {
 protected:
  // Each loop searches again from the start until no token is left, so a replacement that itself
  // contained the token would never end. Only the root goes through ShownName; the rest of an
  // expected name is written in the table as it is shown, in capitals.
  std::string Expand(std::string text) const {
    for (size_t at; (at = text.find("$R")) != std::string::npos;) text.replace(at, 2, Root());
    for (size_t at; (at = text.find("$S")) != std::string::npos;) text.replace(at, 2, copy::ShownName(Root()));
    return text;
  }
};

TEST_P(WordsTest, EachWordRunsAsIfGivenAloneWithTheLastWord) {
  const WordsRow& row = GetParam();
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/a.txt", "first");
  MakeFile("src/b.txt", "second");
  MakeFile("src/c.doc", "third");
  // A blank wrongly taken as a separator would make src/my a source of its own. Since that file
  // exists, the mistake would leave a dst/my, which the row forbids.
  MakeFile("src/my", "x");
  MakeFile("src/my report.txt", "secret");
  MakeFile("src/report.txt", "kept");
  // Declared outside the switch so that the lock is still held while the program runs.
  std::unique_ptr<Holder> holder;
  switch (row.setup) {
    case Setup::kNone:
      break;
    case Setup::kEscAfterFirstCopy:
      scripted::TypeAfter("Copying ", "\x1b");
      break;
    case Setup::kEscAtStart:
      // The key is there from the start, yet the row expects the not-found line before the abort:
      // Esc takes effect after the first word, and a.txt is never begun.
      scripted::TypeAt(0, "\x1b");
      break;
    case Setup::kAbortAtLock:
      holder = std::make_unique<Holder>(At("src/a.txt"));
      ASSERT_TRUE(holder->Flock(true));
      // Typed in lower case, while the row expects the prompt to be followed by a capital A.
      scripted::TypeAfter(kLockPrompt, "a");
      break;
    case Setup::kDriveAGivenUp:
      scripted::SetEquipment(0x0001);
      scripted::SetDriveReads(0, {0x8000});
      scripted::TypeAfter("Drive A not ready.", "\x1b");
      break;
    case Setup::kDestinationBecomesFile:
      // Runs in the middle of the first copy, after dst was accepted as a directory. The second
      // word must therefore find out anew that it no longer is one. The row lists no copied file,
      // as dst/a.txt goes with the directory.
      scripted::DoAfter("Copying ", [this] {
        std::filesystem::remove_all(At("dst"));
        MakeFile("dst", "not a directory");
      });
      break;
  }
  // The target is relative, so it resolves from the link's own directory and reaches the dst
  // beside it.
  std::filesystem::create_directory_symlink("dst", At("link"));
  std::vector<std::string> words;
  for (const std::string& word : row.words) words.push_back(Expand(word));
  scripted::SetArguments(words);
  EXPECT_EQ(scripted::Run([] { copy::Main(); }), row.status);

  std::string output = AfterBanner();
  size_t at = 0;
  for (const std::string& piece : row.printed) {
    size_t found = output.find(Expand(piece), at);
    EXPECT_NE(found, std::string::npos) << Expand(piece) << "\nin order in:\n" << output.substr(0, 2000);
    // The next piece must start after this one, so a piece listed twice needs two occurrences. A
    // missing piece leaves the position alone, and the later ones are still checked.
    if (found != std::string::npos) at = found + 1;
  }
  EXPECT_EQ(Count(output, "Copying "), static_cast<size_t>(row.copy_lines)) << output.substr(0, 2000);
  for (const std::string& name : row.copied) EXPECT_EQ(Contents("dst/" + name), Contents("src/" + name)) << name;
  for (const std::string& name : row.untouched) EXPECT_FALSE(Exists("dst/" + name)) << name;
  // Holds for every row, and matters most where this file is the destination: a refusal that came
  // after opening it for writing would already have emptied it.
  EXPECT_EQ(Contents("src/report.txt"), "kept");
  if (!row.whole.empty()) {
    EXPECT_EQ(output, Expand(row.whole));
  }
  // The second word must not have written b.txt over the file that took the directory's place.
  if (row.setup == Setup::kDestinationBecomesFile) {
    EXPECT_EQ(Contents("dst"), "not a directory");
  }
}

INSTANTIATE_TEST_SUITE_P(Words, WordsTest, ::testing::ValuesIn(kWordsRows),
                         [](const ::testing::TestParamInfo<WordsRow>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c) {
                             // Test names may hold only letters, digits and underscores, so "Esc
                             // between two words" becomes Esc_between_two_words. Row names that
                             // differ only in punctuation would collide. The cast is needed
                             // because isalnum is undefined for negative char values.
                             name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                           }
                           return name;
                         });

class WordsDestinationTest : public DriverTest {};

// A floppy drive in a destination is probed first, as for one source word;
// the refusal comes once the disk is read. The drive has nothing mounted
// here, so it names no directory, bare or with a path.
struct FloppyRow {
  const char* name;
  // Goes into the command line and the expected message unchanged, so it must be written as the
  // program shows it.
  const char* destination;
};
void PrintTo(const FloppyRow& row, std::ostream* out) { *out << row.name; }

const FloppyRow kFloppyRows[] = {
    {"a missing directory on the drive", "B:\\NOSUCH"},
    {"the bare drive", "B:"},
};

class FloppyDestination : public DriverTest, public ::testing::WithParamInterface<FloppyRow> {};

TEST_P(FloppyDestination, IsProbedBeforeItIsRefused) {
  const FloppyRow& row = GetParam();
  MakeDir("src");
  MakeFile("src/a.txt", "first");
  MakeFile("src/b.txt", "second");
  scripted::SetEquipment(0x0041);  // two floppy drives
  // Two answers for drive B: the first read fails and brings the prompt, the typed r retries, and
  // the second succeeds. That makes the two reads counted below.
  scripted::SetDriveReads(1, {0x8000, 0});
  scripted::TypeAfter("Drive B not ready.", "r");
  EXPECT_EQ(RunProgram(At("src/a.txt") + " " + At("src/b.txt") + " " + row.destination), 1) << row.name;
  std::string output = AfterBanner();
  size_t prompt = output.find("Drive B not ready.");
  size_t refused = output.find("Destination File Error (" + std::string(row.destination) + ")\r\n");
  // Both finds are checked before they are compared, because a missing refusal gives npos, the
  // largest value, and the order check alone would pass.
  EXPECT_NE(prompt, std::string::npos) << row.name << "\n" << output;
  EXPECT_NE(refused, std::string::npos) << row.name << "\n" << output;
  EXPECT_LT(prompt, refused) << row.name << "\n" << output;
  EXPECT_EQ(scripted::DriveReadCount(1), 2) << row.name;
  EXPECT_EQ(Count(output, "Destination File Error"), 1u) << row.name << ": one line for the run, not one per file\n"
                                                         << output;
  EXPECT_EQ(Count(output, "Copying "), 0u) << row.name << "\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Rows, FloppyDestination, ::testing::ValuesIn(kFloppyRows), rows::ByName());

}  // namespace
}  // namespace driver_test
