// Real files for the host's file half: a temporary directory per test, DOS
// names for its files, and second holders of a file that open it through
// the file half in other processes. Everything else the tests take from
// the test-support library by its own names.
#pragma once

#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/files.h"
#include "tests/support/names.h"
#include "tests/support/processes.h"

namespace hosttest {

// A fresh directory under /tmp, removed with everything in it afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override { support::RemoveTree(root_); }

  // The host path of a name in the directory, and its DOS name on C:.
  std::string Host(const std::string& name) const { return root_ + "/" + name; }
  std::string Dos(const std::string& name) const { return support::DosName(Host(name)); }

  std::string root_;
};

class Holder : public support::Holder {
 public:
  using support::Holder::Holder;
  Holder(support::Holder&& other) : support::Holder(std::move(other)) {}
  // A forked process that opens the file through the file half with `mode`
  // and holds it while it lives; `code` gets what the open answered.
  static Holder Opening(const std::string& dos_name, uint8_t mode, int16_t& code);
};

}  // namespace hosttest
