// A stand-in for a full disk, loaded into the velorn processes with LD_PRELOAD by the
// whole-model tests. Writes to a file whose name ends in $VELORN_FULL_DISK_NAME (a name ending in
// '*': followed by anything) fail with ENOSPC once the file holds at least $VELORN_FULL_DISK_FROM
// bytes (default 1: the header written at set-up goes through and the rows written later do
// not, as a disk that fills up during a run; 0: every write fails). The calls of the checked
// writers (core/output_files.h) are covered: fwrite and vfprintf (also its fortified form), and
// fflush and fclose, which fail when stdio still holds unwritten bytes for such a file (those
// bytes are dropped, as a full disk would); and write and writev, through which the C++ streams
// write, and pwrite and pwritev, through which MPI-IO writes (the binary stacks). With
// $VELORN_FULL_DISK_KILL set, the first such write kills the process (SIGKILL) instead. With
// $VELORN_FULL_DISK_SHORT set, a write (as the C++ streams flush lines) that would carry the file
// past $VELORN_FULL_DISK_FROM bytes puts the bytes up to there on the disk and returns their count,
// as a disk that fills in the middle of a write; the rest then fails.
// A slow disk as well: an fopen of a file whose name ends in $VELORN_HOLD_NAME waits until the
// file $VELORN_HOLD_UNTIL exists (at most two minutes), which holds a run at that point of its
// set-up while a test starts another.
// A disk that fills up only as the cache goes out: with $VELORN_FULL_DISK_SYNC set, the writes to
// the named file go through and its fsync and fdatasync fail with ENOSPC (as a file system that
// allocates late reports a full disk).
// A record of what reaches the disk, in order: with $VELORN_SYNC_LOG set, every process appends
// to that file a line "open <path>" for each open for writing, "fsync <path>" for each fsync or
// fdatasync and "rename <path>" for each rename (the target), each path absolute.
// A file-size limit as well: $VELORN_FILE_SIZE_LIMIT bytes (RLIMIT_FSIZE, as `ulimit -f` or a
// batch system sets it) for the velorn processes, set once MPI has started (Open MPI sizes its
// shared-memory files beyond any small limit as it starts).
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio_ext.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>

namespace {

long FullDiskFrom() {
  const char* from_text = std::getenv("VELORN_FULL_DISK_FROM");
  return from_text != nullptr && *from_text != '\0' ? std::atol(from_text) : 1;
}

// True when `fd` is a regular file whose name is that of the full disk.
bool NamedFullDisk(int fd) {
  const char* name = std::getenv("VELORN_FULL_DISK_NAME");
  if (name == nullptr || *name == '\0') return false;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return false;
  char path[4096] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  if (length <= 0) return false;
  // A name ending in '*' stands for any end of the file's name (a temporary "<name>.<pid>").
  const std::string_view file(path, static_cast<std::size_t>(length));
  std::string_view wanted(name);
  bool full = false;
  if (wanted.ends_with('*')) {
    wanted.remove_suffix(1);
    const std::size_t at = file.rfind(wanted);
    full = at != std::string_view::npos && file.find('/', at + wanted.size()) == file.npos;
  } else {
    full = file.ends_with(wanted);
  }
  return full;
}

bool OnFullDiskFd(int fd) {
  if (std::getenv("VELORN_FULL_DISK_SYNC") != nullptr) return false;
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0 || info.st_size < FullDiskFrom() || !NamedFullDisk(fd))
    return false;
  // $VELORN_FULL_DISK_KILL: the process is killed there instead, as by a power cut.
  if (std::getenv("VELORN_FULL_DISK_KILL") != nullptr) raise(SIGKILL);
  return true;
}

// With $VELORN_FULL_DISK_SHORT: the bytes of a write of `size` bytes at the file's offset that
// still reach the disk when the write would carry the file past the limit; -1 when the write is
// not cut.
long RoomLeft(int fd, size_t size) {
  if (std::getenv("VELORN_FULL_DISK_SHORT") == nullptr || !NamedFullDisk(fd)) return -1;
  const off_t offset = lseek(fd, 0, SEEK_CUR);
  const long from = FullDiskFrom();
  if (offset < 0 || offset + static_cast<off_t>(size) <= from) return -1;
  return offset < from ? from - offset : 0;
}

bool OnFullDisk(std::FILE* stream) {
  return stream != nullptr && OnFullDiskFd(fileno(stream));
}

template <class Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

// Drops what stdio holds for a file on the full disk; true when there was something.
bool DropPending(std::FILE* stream) {
  if (!OnFullDisk(stream) || __fpending(stream) == 0) return false;
  __fpurge(stream);
  return true;
}

// The absolute name of the open file `fd` (empty when unknown).
std::string NameOfFd(int fd) {
  char path[PATH_MAX] = {};
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path - 1);
  return length > 0 ? std::string(path, static_cast<std::size_t>(length)) : std::string();
}

// Appends "<what> <path>" to $VELORN_SYNC_LOG in one write (the processes' lines stay whole).
void Log(const char* what, const std::string& path) {
  const char* log = std::getenv("VELORN_SYNC_LOG");
  if (log == nullptr || *log == '\0' || path.empty()) return;
  static const auto real_open = Real<int (*)(const char*, int, ...)>("open");
  static const auto real_write = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const int fd = real_open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const std::string line = std::string(what) + " " + path + "\n";
  if (real_write(fd, line.data(), line.size()) < 0) std::perror("VELORN_SYNC_LOG");
  close(fd);
}

void LogOpen(int fd, int flags) {
  if (fd >= 0 && (flags & O_ACCMODE) != O_RDONLY) Log("open", NameOfFd(fd));
}

int Sync(int fd, const char* name) {
  static const auto real_fsync = Real<int (*)(int)>("fsync");
  static const auto real_fdatasync = Real<int (*)(int)>("fdatasync");
  if (std::getenv("VELORN_FULL_DISK_SYNC") != nullptr && NamedFullDisk(fd)) {
    errno = ENOSPC;
    return -1;
  }
  const int synced = std::strcmp(name, "fsync") == 0 ? real_fsync(fd) : real_fdatasync(fd);
  if (synced == 0) Log("fsync", NameOfFd(fd));
  return synced;
}

int Open(const char* path, int flags, mode_t mode) {
  static const auto real_open = Real<int (*)(const char*, int, ...)>("open");
  const int fd = real_open(path, flags, mode);
  const int saved = errno;
  LogOpen(fd, flags);
  errno = saved;
  return fd;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  mode_t mode = 0;
  if ((flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE) {
    va_list arguments;
    va_start(arguments, flags);
    mode = static_cast<mode_t>(va_arg(arguments, int));
    va_end(arguments);
  }
  return Open(path, flags, mode);
}

// On a 64-bit system open64 is open, and __open64_2 is __open_2.
int open64(const char* path, int flags, ...) __attribute__((alias("open")));

int __open_2(const char* path, int flags) {
  return Open(path, flags, 0);
}

int __open64_2(const char* path, int flags) __attribute__((alias("__open_2")));

int fsync(int fd) {
  return Sync(fd, "fsync");
}

int fdatasync(int fd) {
  return Sync(fd, "fdatasync");
}

int rename(const char* from, const char* to) {
  static const auto real = Real<int (*)(const char*, const char*)>("rename");
  const int renamed = real(from, to);
  if (renamed == 0) {
    const int saved = errno;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::absolute(to, error);
    Log("rename", (error ? std::filesystem::path(to) : target).lexically_normal().string());
    errno = saved;
  }
  return renamed;
}

size_t fwrite(const void* data, size_t size, size_t count, FILE* stream) {
  static const auto real = Real<size_t (*)(const void*, size_t, size_t, FILE*)>("fwrite");
  if (OnFullDisk(stream)) {
    errno = ENOSPC;
    return 0;
  }
  return real(data, size, count, stream);
}

int vfprintf(FILE* stream, const char* format, va_list arguments) {
  static const auto real = Real<int (*)(FILE*, const char*, va_list)>("vfprintf");
  if (OnFullDisk(stream)) {
    errno = ENOSPC;
    return -1;
  }
  return real(stream, format, arguments);
}

int __vfprintf_chk(FILE* stream, int, const char* format, va_list arguments) {
  return vfprintf(stream, format, arguments);
}

int fflush(FILE* stream) {
  static const auto real = Real<int (*)(FILE*)>("fflush");
  if (DropPending(stream)) {
    errno = ENOSPC;
    return EOF;
  }
  return real(stream);
}

int fclose(FILE* stream) {
  static const auto real = Real<int (*)(FILE*)>("fclose");
  const bool dropped = DropPending(stream);
  const int closed = real(stream);
  if (!dropped) return closed;
  errno = ENOSPC;
  return EOF;
}

// The C++ streams (the diagnostics file) write through the system calls.
ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  const long room = OnFullDiskFd(fd) ? 0 : RoomLeft(fd, size);
  if (room == 0) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, room > 0 ? static_cast<size_t>(room) : size);
}

ssize_t writev(int fd, const struct iovec* pieces, int count) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int)>("writev");
  if (OnFullDiskFd(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, pieces, count);
}

ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (OnFullDiskFd(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size, offset);
}

ssize_t pwritev(int fd, const struct iovec* pieces, int count, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const struct iovec*, int, off_t)>("pwritev");
  if (OnFullDiskFd(fd)) {
    errno = ENOSPC;
    return -1;
  }
  return real(fd, pieces, count, offset);
}

int MPI_Init(int* argc, char*** argv) {
  static const auto real = Real<int (*)(int*, char***)>("MPI_Init");
  const int started = real(argc, argv);
  const char* limit = std::getenv("VELORN_FILE_SIZE_LIMIT");
  if (limit != nullptr && *limit != '\0') {
    rlimit size{};
    getrlimit(RLIMIT_FSIZE, &size);
    size.rlim_cur = static_cast<rlim_t>(std::atol(limit));
    setrlimit(RLIMIT_FSIZE, &size);
  }
  return started;
}

FILE* fopen(const char* name, const char* mode) {
  static const auto real = Real<FILE* (*)(const char*, const char*)>("fopen");
  const char* held = std::getenv("VELORN_HOLD_NAME");
  const char* until = std::getenv("VELORN_HOLD_UNTIL");
  const std::size_t length = std::strlen(name), suffix = held != nullptr ? std::strlen(held) : 0;
  if (suffix > 0 && until != nullptr && length >= suffix &&
      std::strcmp(name + length - suffix, held) == 0) {
    struct stat info {};
    for (int wait = 0; wait < 12000 && stat(until, &info) != 0; ++wait) usleep(10000);
  }
  return real(name, mode);
}

}  // extern "C"
