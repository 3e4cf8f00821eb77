#include "platform/files.h"

// Windows only: the Linux build leaves this file empty.
#if defined(_WIN32)

#include <windows.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "platform/system.h"
#include "platform/wide_text.h"

namespace orvik::platform {
namespace {

namespace fs = std::filesystem;

class FilesWinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wine gives a process ID again soon: the clock keeps two test
    // processes of one ID apart.
    dir_ = fs::temp_directory_path() / ("orvik-files-" + std::to_string(GetCurrentProcessId()) + "-" +
                                        std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  fs::path dir_;
};

TEST_F(FilesWinTest, ExecutablePathIsThisProgram) {
  auto exe = executablePath();
  ASSERT_TRUE(exe) << exe.error().Message;
  EXPECT_TRUE(fs::exists(fs::path(widen(*exe))));
  EXPECT_EQ(fs::path(*exe).extension(), ".exe");
}

TEST_F(FilesWinTest, CreateRenameOverAndDeleteWithNonAsciiNames) {
  std::string a = narrow((dir_ / L"pisač.new").wstring());
  std::string b = narrow((dir_ / L"pisač.exe").wstring());
  // Both files exist before the rename, so it has to replace one. Each f closes its file at the
  // end of its pass, which flushes the text and frees the file for renaming.
  for (const auto& [path, text] : {std::pair{a, "new"}, std::pair{b, "old"}}) {
    auto f = openFile(path, "wb");
    ASSERT_TRUE(f) << f.error().Message;
    std::fputs(text, f->get());
  }
  ASSERT_TRUE(renameFile(a, b));
  EXPECT_FALSE(pathExists(a));
  std::ifstream in(fs::path(widen(b)));
  std::string got;
  std::getline(in, got);
  in.close();
  EXPECT_EQ(got, "new");
  EXPECT_TRUE(removeFile(b));
  EXPECT_FALSE(pathExists(b));
  auto again = removeFile(b);
  ASSERT_FALSE(again);
  // rfind with position 0 can match only at the start, so 0 means the message begins with
  // "remove", the path and a colon. The system's own wording after that is left open.
  EXPECT_EQ(again.error().Message.rfind("remove " + b + ": ", 0), 0u) << again.error().Message;
}

// What the update does: the running build moves aside to ".old", the new one
// takes its name, and the old file cannot be deleted while it runs.
TEST_F(FilesWinTest, RenamesARunningExecutable) {
  fs::path exe = dir_ / "running.exe";
  fs::copy_file(fs::path(widen(*executablePath())).parent_path() / ORVIK_TEST_CHILD, exe);
  // CreateProcessW may write into its command line, so this has to be a modifiable string and not
  // a literal.
  std::wstring line = L"running.exe sleep 30000";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.wstring().c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &si, &pi));
  std::string path = narrow(exe.wstring());
  auto f = openFile(path + ".new", "wb");
  ASSERT_TRUE(f);
  f->reset();

  // The order matters: the running file keeps its name until it is moved to ".old", and only then
  // is that name free for ".new".
  EXPECT_FALSE(removeFile(path)) << "a running executable cannot be deleted";
  EXPECT_TRUE(renameFile(path, path + ".old"));
  EXPECT_TRUE(renameFile(path + ".new", path));
  EXPECT_TRUE(pathExists(path));

  TerminateProcess(pi.hProcess, 0);
  // TerminateProcess returns before the process is gone. Without the wait, TearDown could meet an
  // executable that still cannot be deleted.
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
}

// The verified build is the one renamed: from the check of its bytes to its
// rename nobody else can write to the file, replace it or delete it, and the
// rename goes through the handle the bytes were read by.
TEST_F(FilesWinTest, HeldFileIsRenamedAsItWasRead) {
  const std::string held = narrow((dir_ / L"Željko.exe.new").wstring());
  const std::string target = narrow((dir_ / L"Željko.exe").wstring());
  for (const auto& [path, text] : {std::pair{held, "verified build"}, std::pair{target, "old build"}}) {
    auto f = openFile(path, "wb");
    ASSERT_TRUE(f) << f.error().Message;
    std::fputs(text, f->get());
  }

  auto file = holdFile(held);
  ASSERT_TRUE(file) << file.error().Message;
  auto bytes = file->readAll();
  ASSERT_TRUE(bytes) << bytes.error().Message;
  EXPECT_EQ(*bytes, "verified build");

  // Between the check and the rename.
  HANDLE writer =
      CreateFileW(widen(held).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a second open for writing succeeded";
  if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
  EXPECT_FALSE(removeFile(held));
  EXPECT_FALSE(renameFile(held, narrow((dir_ / L"elsewhere").wstring())));
  const std::string intruder = narrow((dir_ / L"intruder").wstring());
  ASSERT_TRUE(openFile(intruder, "wb"));
  EXPECT_FALSE(renameFile(intruder, held)) << "another file took its place";

  ASSERT_TRUE(file->renameTo(target));
  EXPECT_EQ(file->path(), target);
  EXPECT_FALSE(pathExists(held));
  auto again = file->readAll();
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, "verified build");
  file->close();
  std::ifstream in(fs::path(widen(target)));
  std::string got;
  std::getline(in, got);
  EXPECT_EQ(got, "verified build");

  // A file that someone is still writing is not held.
  HANDLE busy =
      CreateFileW(widen(target).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(busy, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(holdFile(target));
  CloseHandle(busy);
}

// A download is held from its first byte: while it is written nobody else
// can write it, replace it or delete it; once written it stays held, for
// reading, as the same file.
TEST_F(FilesWinTest, DownloadIsHeldFromItsFirstByte) {
  const std::string path = narrow((dir_ / L"Željko.exe.new").wstring());
  const std::string intruder = narrow((dir_ / L"intruder").wstring());
  ASSERT_TRUE(openFile(intruder, "wb"));
  auto file = createHeldFile(path);
  ASSERT_TRUE(file) << file.error().Message;
  ASSERT_TRUE(file->write("verified "));

  auto refusedWhileHeld = [&](const char* when) {
    SCOPED_TRACE(when);
    HANDLE writer =
        CreateFileW(widen(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "a second open for writing succeeded";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(removeFile(path));
    EXPECT_FALSE(renameFile(intruder, path)) << "another file took its place";
  };
  refusedWhileHeld("while written");
  ASSERT_TRUE(file->write("build"));
  ASSERT_TRUE(file->endWriting());
  refusedWhileHeld("after the writing");
  auto bytes = file->readAll();
  ASSERT_TRUE(bytes) << bytes.error().Message;
  EXPECT_EQ(*bytes, "verified build");
  file->close();
  EXPECT_TRUE(removeFile(path)) << "let go of";
}

TEST(SystemWinTest, EnvironmentHostAndTime) {
  SetEnvironmentVariableW(L"ORVIK_TEST_VALUE", L"Pisač čćšžđ");
  EXPECT_EQ(getEnv("ORVIK_TEST_VALUE"), "Pisač čćšžđ");
  // A null value deletes the variable; getEnv gives an empty string for one that is not set.
  SetEnvironmentVariableW(L"ORVIK_TEST_VALUE", nullptr);
  EXPECT_EQ(getEnv("ORVIK_TEST_VALUE"), "");
  std::wstring longValue(5000, L'x');
  SetEnvironmentVariableW(L"ORVIK_TEST_VALUE", longValue.c_str());
  EXPECT_EQ(getEnv("ORVIK_TEST_VALUE").size(), 5000u);
  SetEnvironmentVariableW(L"ORVIK_TEST_VALUE", nullptr);

  EXPECT_FALSE(hostName().empty());
  std::string stamp = localTimeStamp();
  ASSERT_EQ(stamp.size(), 8u);
  EXPECT_EQ(stamp[2], ':');
  std::string rfc = localTimeRfc3339();
  // The shortest form has 10 characters of date, the T, 8 of time and a Z, 20 in all. An offset
  // such as +02:00 takes six, which puts its sign at size minus 6.
  EXPECT_GE(rfc.size(), 20u);
  EXPECT_EQ(rfc[10], 'T');
  EXPECT_TRUE(rfc.back() == 'Z' || rfc[rfc.size() - 6] == '+' || rfc[rfc.size() - 6] == '-') << rfc;
}

}  // namespace
}  // namespace orvik::platform

#endif  // _WIN32
