// Real files for the host tests: a temporary directory per test, DOS names
// for its files, and second holders of a file in other processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace hosttest {

// A fresh directory under /tmp, removed with everything in it afterwards.
class TempDir : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // The host path of a name in the directory, and its DOS name on C:.
  std::string Host(const std::string& name) const;
  std::string Dos(const std::string& name) const;

  std::string root_;
};

// C: names a host path: "/tmp/x/a" is "C:\tmp\x\a".
std::string DosName(const std::string& host_path);

void WriteBytes(const std::string& path, const std::string& bytes);
std::string ReadBytes(const std::string& path);
bool Exists(const std::string& path);

// Another process that holds a file, started and waited for until it
// holds it; ended by its own id when the holder goes.
class Holder {
 public:
  // A shell or python command that prints "ready" once it holds the file.
  explicit Holder(const std::vector<std::string>& command);
  // A forked process that opens the file through the file half with `mode`
  // and holds it while it lives; `code` gets what the open answered.
  static Holder Opening(const std::string& dos_name, uint8_t mode, int16_t& code);
  Holder(Holder&& other) noexcept;
  ~Holder();
  void Release();  // ends the holder now
  bool ready() const { return ready_; }

 private:
  Holder() = default;
  void AwaitReady(int from);
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A forked process that runs `action` and answers its exit status: 0 to
// 255 from the action, or -1 when it did not end by itself within seconds.
int InChild(const std::function<int()>& action);

}  // namespace hosttest
