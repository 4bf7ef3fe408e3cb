// A run of the copy driver against the scripted machine, over real files in
// a fresh temporary directory.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "copy/run_state.h"
#include "copy/text.h"
#include "tests/scripted/scripted_machine.h"
#include "tests/support/files.h"
#include "tests/support/processes.h"

namespace driver_test {

// The four banner lines, as every run prints them first.
extern const std::string kBanner;

class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The temporary directory, short so that copy lines fit one screen row.
  const std::string& Root() const { return root_; }
  std::string At(const std::string& relative) const { return root_ + "/" + relative; }
  // The same path as messages show it.
  std::string Shown(const std::string& relative) const { return copy::ShownName(At(relative)); }

  void MakeDir(const std::string& relative);
  // For the next row of a table in one test: a fresh scripted machine and
  // these directories made again, empty.
  void StartAgain(const std::vector<std::string>& directories);
  void MakeFile(const std::string& relative, const std::string& bytes);
  std::string Contents(const std::string& relative) const;
  bool Exists(const std::string& relative) const;
  std::filesystem::file_time_type Stamp(const std::string& relative) const;
  // A modification time with nanoseconds, so that a copy that drops them is
  // seen.
  void SetStamp(const std::string& relative, int64_t nanoseconds_since_epoch);

  // Runs the whole program with the words of `tail`, cut at every blank as
  // a shell cuts a line without quotes; answers its exit status.
  int RunProgram(const std::string& tail);
  // What the program printed after the banner.
  std::string AfterBanner() const;

 private:
  std::string root_;
};

using support::Pattern;
using Holder = support::DescriptionHolder;

}  // namespace driver_test
