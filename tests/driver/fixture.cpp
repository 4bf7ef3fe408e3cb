#include "tests/driver/fixture.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

namespace driver_test {

const std::string kBanner =
    "\r\nLANXFER.EXE [source] [destination]    *Network Compatible*\r\n"
    "Version 1.0, by the LANXFER developers\r\n\r\n";

void DriverTest::SetUp() {
  scripted::Reset();
  char name[] = "/tmp/lxXXXXXX";
  ASSERT_NE(mkdtemp(name), nullptr);
  root_ = name;
}

void DriverTest::TearDown() {
  std::error_code ignored;
  std::filesystem::permissions(root_, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::add, ignored);
  std::filesystem::remove_all(root_, ignored);
}

void DriverTest::MakeDir(const std::string& relative) { std::filesystem::create_directories(At(relative)); }

void DriverTest::MakeFile(const std::string& relative, const std::string& bytes) {
  std::ofstream out(At(relative), std::ios::binary | std::ios::trunc);
  out << bytes;
  ASSERT_TRUE(out.good()) << relative;
}

std::string DriverTest::Contents(const std::string& relative) const {
  std::ifstream in(At(relative), std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

bool DriverTest::Exists(const std::string& relative) const { return std::filesystem::exists(At(relative)); }

std::filesystem::file_time_type DriverTest::Stamp(const std::string& relative) const {
  return std::filesystem::last_write_time(At(relative));
}

void DriverTest::SetStamp(const std::string& relative, int64_t nanoseconds_since_epoch) {
  auto system_time = std::chrono::system_clock::time_point(std::chrono::nanoseconds(nanoseconds_since_epoch));
  std::filesystem::last_write_time(At(relative), std::chrono::file_clock::from_sys(system_time));
}

int DriverTest::RunProgram(const std::string& tail) {
  scripted::SetTail(tail);
  return scripted::Run([] { copy::Main(); });
}

std::string DriverTest::AfterBanner() const {
  const std::string& output = scripted::Output();
  EXPECT_EQ(output.substr(0, kBanner.size()), kBanner);
  return output.size() < kBanner.size() ? std::string() : output.substr(kBanner.size());
}

std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + i / 8192) & 0xFF);
  return bytes;
}

Holder::Holder(const std::string& path) { fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC); }

Holder::~Holder() { Close(); }

bool Holder::Flock(bool exclusive) { return fd_ >= 0 && flock(fd_, exclusive ? LOCK_EX : LOCK_SH) == 0; }

bool Holder::WriteLock(int64_t start, int64_t length) {
  struct flock lock = {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = start;
  lock.l_len = length;
  return fd_ >= 0 && fcntl(fd_, F_OFD_SETLK, &lock) == 0;
}

void Holder::Release() {
  if (fd_ < 0) return;
  flock(fd_, LOCK_UN);
  struct flock lock = {};
  lock.l_type = F_UNLCK;
  lock.l_whence = SEEK_SET;
  fcntl(fd_, F_OFD_SETLK, &lock);
}

void Holder::Close() {
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
}

}  // namespace driver_test
