// The command line and its resolution into a search pattern, a source
// prefix and a destination form.
#include <gtest/gtest.h>

#include <filesystem>

#include "copy/run_state.h"
#include "tests/driver/fixture.h"
#include "tests/support/names.h"

namespace driver_test {
namespace {

// In the rows, $R stands for the temporary directory as a Linux path and $B
// for the same directory in DOS form (C:\TMP\LX...), in capitals, so that
// the lookup ignoring case is used too.
std::string Expand(std::string text, const std::string& root) {
  // Upper turns the whole DOS name to capitals, so a $B row never matches the directory's small
  // letters exactly.
  std::string dos = support::Upper(support::DosName(root));
  // The search starts from the front again after each replacement, so a marker may stand more than
  // once in a text. The loop ends because the text put in holds no marker itself; a root with "$R"
  // or "$B" in its name would keep it running. With the root /tmp/x, "$R/src" becomes
  // "/tmp/x/src".
  for (size_t at; (at = text.find("$R")) != std::string::npos;) text.replace(at, 2, root);
  for (size_t at; (at = text.find("$B")) != std::string::npos;) text.replace(at, 2, dos);
  return text;
}

// The expected texts go through Expand just as the words do, so a row can use $R and $B on both
// sides.
struct ResolveRow {
  const char* name;
  std::vector<std::string> words;  // as the shell hands them over
  const char* pattern;
  const char* prefix;
  const char* destination;  // after resolution
  // Tells apart rows whose destination is empty: kFalse where no second word was given, kTrue
  // where an empty one was. It is kTrue too for a name that is no existing directory, even one
  // ending in a separator.
  int16_t single_file;
};

const ResolveRow kResolveRows[] = {
    {"directory word", {"$R/src"}, "$R/src/*.*", "$R/src/", "", copy::kFalse},
    {"directory word with its separator", {"$R/src/"}, "$R/src/*.*", "$R/src/", "", copy::kFalse},
    {"DOS directory word gains a backslash", {"$B\\SRC"}, "$B\\SRC\\*.*", "$B\\SRC\\", "",
     copy::kFalse},
    {"root", {"\\"}, "\\*.*", "\\", "", copy::kFalse},
    {"pattern", {"*.TXT"}, "*.TXT", "", "", copy::kFalse},
    {"pattern with a path", {"$R/src/*.txt"}, "$R/src/*.txt", "$R/src/", "", copy::kFalse},
    {"drive-relative pattern", {"C:*.TXT"}, "C:*.TXT", "C:", "", copy::kFalse},
    {"one file with a path", {"$B\\SRC\\A.TXT"}, "$B\\SRC\\A.TXT", "$B\\SRC\\", "",
     copy::kFalse},
    {"bare drive source is its current directory", {"C:"}, "C:*.*", "C:", "", copy::kFalse},
    {"bare drive destination", {"*.TXT", "C:"}, "*.TXT", "", "C:", copy::kFalse},
    {"directory destination", {"*.TXT", "$R/dst"}, "*.TXT", "", "$R/dst/", copy::kFalse},
    {"DOS directory destination", {"*.TXT", "$B\\DST"}, "*.TXT", "", "$B\\DST\\", copy::kFalse},
    {"directory destination with its separator", {"*.TXT", "$R/dst/"}, "*.TXT", "", "$R/dst/",
     copy::kFalse},
    {"new file destination", {"*.TXT", "$R/new.txt"}, "*.TXT", "", "$R/new.txt", copy::kTrue},
    {"missing directory with a separator", {"*.TXT", "$R/nosuch/"}, "*.TXT", "", "$R/nosuch/",
     copy::kTrue},
    {"an empty destination word", {"*.TXT", ""}, "*.TXT", "", "", copy::kTrue},
    {"a blank inside the source word", {"$R/src/my report.txt", "$R/dst"}, "$R/src/my report.txt",
     "$R/src/", "$R/dst/", copy::kFalse},
    {"a blank inside the destination word", {"*.TXT", "$R/my copy"}, "*.TXT", "", "$R/my copy",
     copy::kTrue},
    {"a leading blank stays in its word", {" *.TXT", " $R/dst"}, " *.TXT", "", " $R/dst", copy::kTrue},
    {"three words: the first source with the last word", {"X", "Y", "$R/dst"}, "X", "", "$R/dst/",
     copy::kFalse},
    {"a tab separates nothing", {"*.TXT\t$R/dst"}, "*.TXT\t$R/dst", "*.TXT\t$R/", "", copy::kFalse},
};

class ResolveTest : public DriverTest {};

TEST_F(ResolveTest, WordsBecomePatternPrefixAndDestination) {
  // Only src, dst and src/a.txt are made. The rows with new.txt, nosuch and "my copy" depend on
  // those names being absent.
  MakeDir("src");
  MakeDir("dst");
  MakeFile("src/a.txt", "a");
  for (const ResolveRow& row : kResolveRows) {
    // Each row starts from a reset machine and a new RunState, so nothing a former row left can
    // satisfy this one.
    scripted::Reset();
    std::vector<std::string> words;
    for (const std::string& word : row.words) words.push_back(Expand(word, Root()));
    scripted::SetArguments(words);
    copy::RunState state;
    // Resolve works on what ReadCommandLine put into the same state, so the order is fixed. Run
    // gives -1 when the function returns by itself instead of ending the program.
    int status = scripted::Run([&] {
      copy::ReadCommandLine(state);
      copy::Resolve(state);
    });
    EXPECT_EQ(status, -1) << row.name << ": the program ended";
    EXPECT_EQ(state.search_pattern, Expand(row.pattern, Root())) << row.name;
    EXPECT_EQ(state.source_prefix, Expand(row.prefix, Root())) << row.name;
    EXPECT_EQ(state.destination_word, Expand(row.destination, Root())) << row.name;
    EXPECT_EQ(state.single_file_destination, row.single_file) << row.name;
  }
}

struct SeveralSourcesRow {
  const char* name;
  std::vector<std::string> words;
  bool refused;
};

// With several source words the destination must be a directory or a
// drive: onto one file each word would overwrite the last one's copy.
TEST_F(ResolveTest, SeveralSourceWordsGoOnlyToADirectoryOrADrive) {
  MakeDir("dst");
  MakeFile("a.txt", "a");
  // The relative target is looked up from the link's own directory, so the link leads to the dst
  // beside it.
  std::filesystem::create_directory_symlink("dst", At("link"));
  // The last row is the counterpart of "a new file": the same $R/new.txt is refused after two
  // source words and accepted after one.
  const SeveralSourcesRow rows[] = {
      {"a directory", {"X", "Y", "$R/dst"}, false},
      {"a directory through a link", {"X", "Y", "$R/link"}, false},
      {"a bare drive", {"X", "Y", "C:"}, false},
      {"a drive with nothing behind it", {"X", "Y", "Z:"}, true},
      {"a floppy drive with nothing mounted", {"X", "Y", "b:"}, true},
      {"a new file", {"X", "Y", "$R/new.txt"}, true},
      {"an existing file", {"X", "Y", "$R/a.txt"}, true},
      {"a missing directory with its separator", {"X", "Y", "$R/nosuch/"}, true},
      {"a file named by a DOS name", {"X", "Y", "$B\\A.TXT"}, true},
      {"one source word onto a file keeps that file", {"X", "$R/new.txt"}, false},
  };
  for (const SeveralSourcesRow& row : rows) {
    scripted::Reset();
    std::vector<std::string> words;
    for (const std::string& word : row.words) words.push_back(Expand(word, Root()));
    scripted::SetArguments(words);
    copy::RunState state;
    // Starts as kStop, so a row that expects kGoOn cannot pass unless Resolve returned it.
    copy::Outcome outcome = copy::Outcome::kStop;
    // A refusal is reported through the outcome and does not end the program, so -1 is expected
    // for refused rows too.
    EXPECT_EQ(scripted::Run([&] {
                copy::ReadCommandLine(state);
                outcome = copy::Resolve(state);
              }),
              -1)
        << row.name;
    EXPECT_EQ(outcome, row.refused ? copy::Outcome::kStop : copy::Outcome::kGoOn) << row.name;
    // The message shows the last word in capitals with its path and any closing separator kept:
    // with the root /tmp/x, "$R/nosuch/" is shown as /TMP/X/NOSUCH/.
    std::string line = "Destination File Error (" + support::Upper(words.back()) + ")\r\n";
    EXPECT_EQ(AfterBanner(), row.refused ? line : "") << row.name;
    // A refusal counts as one file not copied, however many source words there were: X and Y
    // together still give 1.
    EXPECT_EQ(state.files_not_copied, row.refused ? 1u : 0u) << row.name;
  }
}

TEST_F(ResolveTest, EmptyTailIsRefusedAfterTheBanner) {
  // A tail of nothing but blanks and tabs must end the same way as an empty one.
  const char* tails[] = {"", " \t "};
  for (const char* tail : tails) {
    scripted::Reset();
    EXPECT_EQ(RunProgram(tail), 1) << '"' << tail << '"';
    // The whole output is compared here, banner included, which pins the message to the place
    // right after it.
    EXPECT_EQ(scripted::Output(), kBanner + "Copy Parameters Missing\r\n") << '"' << tail << '"';
    EXPECT_EQ(scripted::CursorStartLine(), 0x06) << "the cursor is made visible";
    EXPECT_EQ(scripted::CursorEndLine(), 0x07);
  }
}

}  // namespace
}  // namespace driver_test
