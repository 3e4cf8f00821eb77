#include "platform/files.h"

#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/process.h"

namespace orvik::platform {
namespace {

std::string reason(int err) { return std::strerror(err); }

}  // namespace

result<std::string> executablePath() {
  // The kernel keeps the resolved path of the running image here; it stays
  // valid when the file is renamed later.
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail("readlink /proc/self/exe: " + reason(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return buf;
}

result<std::vector<std::string>> processArguments() {
  // Each argument ends with a NUL byte, the program name first.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return fail("open /proc/self/cmdline: " + reason(errno));
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<std::string> args;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    args.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (args.empty()) return fail("/proc/self/cmdline is empty");
  args.erase(args.begin());
  return args;
}

void fileCloser::operator()(std::FILE* f) const {
  if (f) std::fclose(f);
}

result<filePtr> openFile(const std::string& path, const char* mode) {
  std::FILE* f = std::fopen(path.c_str(), mode);
  if (!f) return fail("open " + path + ": " + reason(errno));
  return filePtr(f);
}

void heldFile::close() {
  if (native_ >= 0) ::close(static_cast<int>(native_));
  native_ = -1;
}

result<heldFile> holdFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail("open " + path + ": " + reason(errno));
  heldFile f;
  f.path_ = path;
  f.native_ = fd;
  return f;
}

result<heldFile> createHeldFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd < 0) return fail("open " + path + ": " + reason(errno));
  heldFile f;
  f.path_ = path;
  f.native_ = fd;
  return f;
}

status heldFile::write(std::string_view bytes) {
  const int fd = static_cast<int>(native_);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write " + path_ + ": " + reason(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

status heldFile::endWriting() {
  // A program cannot be started while a descriptor may write to it: hold it
  // read-only from here on, as long as it is still the file written.
  struct stat written {
  }, opened{};
  if (fstat(static_cast<int>(native_), &written) != 0) return fail("open " + path_ + ": " + reason(errno));
  close();
  auto reopened = holdFile(path_);
  if (!reopened) return fail(reopened.error());
  if (fstat(static_cast<int>(reopened->native_), &opened) != 0) return fail("open " + path_ + ": " + reason(errno));
  if (opened.st_dev != written.st_dev || opened.st_ino != written.st_ino) {
    return fail("open " + path_ + ": another file has taken its place");
  }
  *this = std::move(*reopened);
  return {};
}

result<std::string> heldFile::readAll() {
  const int fd = static_cast<int>(native_);
  if (lseek(fd, 0, SEEK_SET) < 0) return fail("read " + path_ + ": " + reason(errno));
  std::string data;
  char chunk[64 * 1024];
  try {
    for (;;) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return fail("read " + path_ + ": " + reason(errno));
      if (n == 0) break;
      data.append(chunk, static_cast<size_t>(n));
    }
  } catch (const std::bad_alloc&) {
    return fail("read " + path_ + ": out of memory");
  } catch (const std::length_error&) {
    return fail("read " + path_ + ": out of memory");
  }
  return data;
}

status heldFile::renameTo(const std::string& to) {
  if (auto s = renameFile(path_, to); !s) return s;
  path_ = to;
  return {};
}

bool pathExists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

result<std::string> absolutePath(const std::string& path) {
  std::error_code ec;
  auto absolute = std::filesystem::absolute(path, ec);
  if (ec) return fail(ec.message());
  return absolute.string();
}

status renameFile(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) return fail("rename " + from + " " + to + ": " + reason(errno));
  return {};
}

status removeFile(const std::string& path) {
  if (unlink(path.c_str()) != 0) return fail("remove " + path + ": " + reason(errno));
  return {};
}

bool programsCarryVersionResource() { return false; }

status copyFileMode(const std::string& from, const std::string& to) {
  struct stat st {};
  if (stat(from.c_str(), &st) != 0) return fail("stat " + from + ": " + reason(errno));
  if (chmod(to.c_str(), st.st_mode & 07777) != 0) return fail("chmod " + to + ": " + reason(errno));
  return {};
}

status replaceProcess(heldFile& build, const std::vector<std::string>& args) {
  const std::string path = build.path();
  // exec rather than a child and an exit: a child left behind by a process
  // that ended would be put in the background by the shell and could no
  // longer read the terminal; with exec the same process, still in the
  // foreground, goes on as the new build.
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  // Output written so far must reach the console before the image goes.
  std::fflush(nullptr);
  // The new image inherits the signal mask; it starts with none blocked, as
  // it would from the shell.
  sigset_t none, old;
  sigemptyset(&none);
  pthread_sigmask(SIG_SETMASK, &none, &old);
  execv(path.c_str(), argv.data());
  int err = errno;
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return fail("exec " + path + ": " + reason(err));
}

}  // namespace orvik::platform
