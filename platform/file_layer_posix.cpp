// The file layer on POSIX systems, where the portable code and its tests are
// built natively: open, write, fsync, rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "platform/file_layer.h"

namespace zarvik {

namespace {

// Owns one file descriptor.
class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  size_t WriteSome(std::string_view bytes) override {
    ssize_t written = fd_.get() < 0 ? -1 : ::write(fd_.get(), bytes.data(), bytes.size());
    return written > 0 ? static_cast<size_t>(written) : 0;
  }
  bool Flush() override { return fd_.get() >= 0 && ::fsync(fd_.get()) == 0; }
  bool Close() override { return fd_.get() >= 0 && ::close(fd_.release()) == 0; }
  bool EndHere() override {
    off_t here = fd_.get() < 0 ? -1 : ::lseek(fd_.get(), 0, SEEK_CUR);
    return here >= 0 && ::ftruncate(fd_.get(), here) == 0;
  }

 private:
  Descriptor fd_;
};

// A symbolic link, or one of several names of one file.
bool IsLink(const struct stat& own) { return S_ISLNK(own.st_mode) || own.st_nlink > 1; }

}  // namespace

FileLayer::State SystemFileLayer::Inspect(const std::filesystem::path& file, std::string* content) {
  struct stat own {}, info {};
  if (::lstat(file.c_str(), &own) != 0 || ::stat(file.c_str(), &info) != 0) {
    // A dangling link counts as no file: a save replaces it.
    return errno == ENOENT || errno == ENOTDIR ? State::kAbsent : State::kRefused;
  }
  // A file without write permission stays, also for users whom the system
  // would let write it anyway (root).
  if (!S_ISREG(info.st_mode) || (info.st_mode & S_IWUSR) == 0) return State::kRefused;
  // A link is never opened for writing: a save gives the name a file of
  // its own, with the bytes the link leads to.
  const bool link = IsLink(own);
  Descriptor fd(::open(file.c_str(), (link ? O_RDONLY : O_RDWR) | O_CLOEXEC));
  if (fd.get() < 0) return State::kRefused;
  content->clear();
  char buffer[8192];
  for (;;) {
    ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0) return State::kRefused;
    if (got == 0) return link ? State::kLinked : State::kWritable;
    content->append(buffer, static_cast<size_t>(got));
  }
}

std::unique_ptr<WritableFile> SystemFileLayer::CreateTemp(const std::filesystem::path& temp,
                                                          const std::filesystem::path& file) {
  // Whatever bears the name goes and a new file is made, never opened: a
  // link planted there would otherwise have the bytes written wherever it
  // points, and then itself take the file's name. One planted between the
  // two calls makes the open fail.
  if (::unlink(temp.c_str()) != 0 && errno != ENOENT) return nullptr;
  Descriptor fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return nullptr;
  // The new file keeps the old one's permissions.
  struct stat info {};
  if (::stat(file.c_str(), &info) == 0) ::fchmod(fd.get(), info.st_mode & 07777);
  return std::make_unique<PosixWritableFile>(fd.release());
}

FileLayer::Replaced SystemFileLayer::Replace(const std::filesystem::path& temp,
                                             const std::filesystem::path& file) {
  // The scratch file itself, not a link put in its place, which would
  // become the file's name.
  struct stat own {};
  if (::lstat(temp.c_str(), &own) != 0 || !S_ISREG(own.st_mode) || IsLink(own)) return Replaced::kFailed;
  // An open file never stops a rename here.
  if (::rename(temp.c_str(), file.c_str()) != 0) return Replaced::kFailed;
  // The rename itself reaches the disk with its folder.
  std::filesystem::path folder = file.parent_path();
  Descriptor dir(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() >= 0) ::fsync(dir.get());
  return Replaced::kDone;
}

// unlink removes a link itself, never what it leads to.
bool SystemFileLayer::Remove(const std::filesystem::path& temp) { return ::unlink(temp.c_str()) == 0; }

std::unique_ptr<WritableFile> SystemFileLayer::OpenInPlace(const std::filesystem::path& file) {
  // Never through a link: what it leads to is another file.
  Descriptor fd(::open(file.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC));
  struct stat own {};
  if (fd.get() < 0 || ::fstat(fd.get(), &own) != 0 || IsLink(own)) return nullptr;
  return std::make_unique<PosixWritableFile>(fd.release());
}

void SystemFileLayer::Pause(std::chrono::milliseconds time) {
  timespec left{static_cast<time_t>(time.count() / 1000), static_cast<long>(time.count() % 1000) * 1000000L};
  while (::nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

Renamed RenameIfFree(const std::filesystem::path& from, const std::filesystem::path& to) {
  // rename() would replace what bears the name; a new link never does.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? Renamed::kTaken : Renamed::kFailed;
  if (::unlink(from.c_str()) == 0) return Renamed::kDone;
  ::unlink(to.c_str());
  return Renamed::kFailed;
}

}  // namespace zarvik
