// Named shared memory on POSIX systems: a file mapped by every holder, in
// the user's runtime folder, where no other user can make a name; without one,
// in /dev/shm (POSIX shared memory on Linux), where another user could take
// the name first and the block is then refused.
//
// Windows keeps a named block while any process holds it; POSIX shared memory
// stays until someone unlinks it. We close the gap with file locks on the
// object itself: every holder keeps a shared lock, and a closer that can take
// the lock exclusively is the last one and unlinks the block. A block that
// nobody holds any more (its holders died) is found the same way by the next
// opener and removed, so that opener starts fresh as it would on Windows; so is
// a block of ours left behind with the wrong size. Blocks are created fully
// sized, their memory reserved, under a private name and then linked into
// place, so no opener ever sees a half-made block, and writing into one never
// fails for want of room.
#include "platform/shared_memory.h"

#include <fcntl.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <random>
#include <string>

#include "platform/linux/shared_memory_name.h"
#include "platform/posix/fork_release.h"
#include "platform/posix/runtime_folder.h"

namespace zarn::platform {
namespace {

constexpr char kShmDirectory[] = "/dev/shm";

// A handle is the descriptor plus one, so that descriptor 0 is not null and
// no allocation is needed.
SharedMemoryHandle HandleOf(int fd) {
  return SharedMemoryHandle(reinterpret_cast<void*>(static_cast<intptr_t>(fd) + 1));
}
int DescriptorOf(SharedMemoryHandle handle) {
  return static_cast<int>(reinterpret_cast<intptr_t>(handle.value()) - 1);
}

// "Local\<name>" -> "/<name>.<uid>". The session namespace becomes the user's
// own: its blocks are private (0600), so other users' processes cannot use
// them, and in the runtime folder they cannot take the name first either.
// Names that would leave the folder are refused.
bool PosixName(const wchar_t* name, std::string* result) {
  constexpr std::wstring_view kLocal = L"Local\\";
  std::wstring_view view(name);
  if (view.starts_with(kLocal)) view.remove_prefix(kLocal.size());
  if (view.empty() || view.size() > 200) return false;
  std::string posix = "/";
  for (wchar_t c : view) {
    const bool allowed = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                         (c >= L'0' && c <= L'9') || c == L'.' || c == L'-' || c == L'_';
    if (!allowed) return false;
    posix += static_cast<char>(c);
  }
  if (posix == "/." || posix == "/..") return false;
  *result = posix + "." + std::to_string(getuid());
  return true;
}

// Where the block `name` lives: the folder and the block's path in it.
struct Place {
  std::string folder;
  std::string path;
};

bool PlaceOf(const wchar_t* name, Place* place) {
  std::string posix;
  if (!PosixName(name, &posix)) return false;
  place->folder = PrivateRuntimeFolder();
  if (place->folder.empty()) place->folder = kShmDirectory;
  place->path = place->folder + posix;
  return true;
}

int OpenBlock(const std::string& path) {
  return open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW);
}

// Still named, ours and a plain object; then private (a block made by hand
// with a looser mode is made private) and of the right size.
bool Ours(int fd, struct stat* status) {
  return fstat(fd, status) == 0 && status->st_nlink > 0 && status->st_uid == getuid() &&
         S_ISREG(status->st_mode);
}

bool Usable(int fd, std::uint32_t size) {
  struct stat status {};
  if (!Ours(fd, &status) || status.st_size != static_cast<off_t>(size)) return false;
  return (status.st_mode & 077) == 0 || fchmod(fd, 0600) == 0;
}

// Unlinks `path` if it still names the object open as `fd`.
void UnlinkIfSame(int fd, const std::string& path) {
  struct stat ours {
  }, named{};
  if (fstat(fd, &ours) != 0 || ours.st_nlink == 0) return;
  if (stat(path.c_str(), &named) != 0) return;
  if (ours.st_dev == named.st_dev && ours.st_ino == named.st_ino) unlink(path.c_str());
}

// The path the open object `fd` is linked at; empty when unknown.
std::string PathOf(int fd) {
  char path[512];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof(path) - 1);
  if (length <= 0) return {};
  return std::string(path, static_cast<std::size_t>(length));
}

// The guarded read in progress: one at a time, under the mutex. The handler
// is ours only for the read's duration, so that nothing of it is left behind
// (this code may sit in a library that is unloaded later).
std::mutex guard_mutex;
sigjmp_buf guard_jump;
pthread_t guard_thread;
std::atomic<bool> guarding{false};
struct sigaction guard_previous;

void OnBusError(int signal_number, siginfo_t* info, void* context) {
  if (guarding.load() && pthread_equal(guard_thread, pthread_self()) != 0) {
    siglongjmp(guard_jump, 1);
  }
  // Another thread's fault, or a fault outside the read: as if we were not here.
  if ((guard_previous.sa_flags & SA_SIGINFO) != 0 && guard_previous.sa_sigaction != nullptr) {
    guard_previous.sa_sigaction(signal_number, info, context);
  } else if (guard_previous.sa_handler != SIG_DFL && guard_previous.sa_handler != SIG_IGN) {
    guard_previous.sa_handler(signal_number);
  } else {
    // Returning repeats the fault, which now ends the process as it would have.
    signal(SIGBUS, SIG_DFL);
  }
}

std::string Bytes(unsigned long long count) { return std::to_string(count) + " bytes"; }

// A write lock on byte `offset` of the block, for fcntl.
struct flock ByteLock(off_t offset) {
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = offset;
  lock.l_len = 1;
  return lock;
}

// The process holding the lock on byte 1 of a claimed block, or 0.
int ClaimantOf(int fd) {
  struct flock probe = ByteLock(1);
  // Asked as an open file description, so that the answer names the holder
  // even when it is this process.
  if (fcntl(fd, F_OFD_GETLK, &probe) != 0 || probe.l_type == F_UNLCK) return 0;
  return probe.l_pid > 0 ? probe.l_pid : 0;
}

}  // namespace

SharedMemoryHandle OpenSharedMemory(const wchar_t* name, std::uint32_t size) {
  Place place;
  if (!PlaceOf(name, &place)) return nullptr;
  const int fd = OpenBlock(place.path);
  if (fd < 0) return nullptr;
  // Nobody holds it: its holders are gone, and so is the block, as on Windows
  // (whatever its size: one shrunk or grown behind our back goes as well).
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    struct stat status {};
    if (Ours(fd, &status)) UnlinkIfSame(fd, place.path);
    close(fd);
    return nullptr;
  }
  // Waits out a closer that is removing the block; then it must still be named.
  if (flock(fd, LOCK_SH) != 0 || !Usable(fd, size)) {
    close(fd);
    return nullptr;
  }
  return HandleOf(fd);
}

SharedMemoryHandle CreateSharedMemory(const wchar_t* name, std::uint32_t size) {
  Place place;
  if (!PlaceOf(name, &place)) return nullptr;
  std::random_device random;
  for (int attempt = 0; attempt < 8; ++attempt) {
    const std::string temporary = place.path + ".new." + std::to_string(random());
    const int fd =
        open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return nullptr;
    // The memory is reserved now: a block merely sized would fail its writer
    // (EFAULT, SIGBUS) once its folder fills up.
    const bool made = flock(fd, LOCK_SH) == 0 && ftruncate(fd, size) == 0 &&
                      posix_fallocate(fd, 0, size) == 0 &&
                      link(temporary.c_str(), place.path.c_str()) == 0;
    const int link_error = errno;
    unlink(temporary.c_str());
    if (made) {
      // Hold the block through its own name (CloseSharedMemory finds the name
      // from the descriptor), taking the shared lock before dropping ours.
      const int named = OpenBlock(place.path);
      const bool held = named >= 0 && flock(named, LOCK_SH) == 0 && Usable(named, size);
      close(fd);
      if (held) return HandleOf(named);
      if (named >= 0) close(named);
      return nullptr;
    }
    close(fd);
    if (link_error != EEXIST) return nullptr;
    // Someone else made it first: open theirs, as Windows would.
    if (SharedMemoryHandle existing = OpenSharedMemory(name, size)) return existing;
  }
  return nullptr;
}

void* MapSharedMemory(SharedMemoryHandle handle, std::uint32_t size) {
  void* view = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, DescriptorOf(handle), 0);
  return view == MAP_FAILED ? nullptr : view;
}

void UnmapSharedMemory(void* view, std::uint32_t size) { munmap(view, size); }

void CloseSharedMemory(SharedMemoryHandle handle) {
  const int fd = DescriptorOf(handle);
  KeepInForkedChildren(fd);
  // Taking the lock exclusively succeeds only for the last holder. A failed
  // attempt may drop our shared lock, which is what closing does anyway.
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) UnlinkIfSame(fd, PathOf(fd));
  close(fd);
}

bool SharedMemoryIntact(SharedMemoryHandle handle, std::uint32_t size) {
  struct stat status {};
  return fstat(DescriptorOf(handle), &status) == 0 && status.st_size >= static_cast<off_t>(size);
}

bool UseViewsGuarded(void (*read)(void* context), void* context) {
  const std::lock_guard lock(guard_mutex);
  struct sigaction action {};
  action.sa_sigaction = OnBusError;
  action.sa_flags = SA_SIGINFO;
  sigemptyset(&action.sa_mask);
  if (sigaction(SIGBUS, &action, &guard_previous) != 0) {
    read(context);
    return true;
  }
  guard_thread = pthread_self();
  // The mask is not saved (a system call on every read, several reads a
  // frame): the jump lands here with SIGBUS still blocked by its handler,
  // and unblocking it is all that restoring the mask would have done.
  if (sigsetjmp(guard_jump, 0) != 0) {
    guarding.store(false);
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    sigaction(SIGBUS, &guard_previous, nullptr);
    return false;
  }
  guarding.store(true);
  read(context);
  guarding.store(false);
  sigaction(SIGBUS, &guard_previous, nullptr);
  return true;
}

// The claim is an open-file-description lock on the block's first byte:
// apart from the holders' whole-file locks, held until the descriptor closes
// and released by the kernel when its process dies. Such a lock names no
// process, so the claimant also holds a process-associated lock on byte 1,
// which does. That one goes when the process closes any descriptor of the
// block, the claim stays: a process that opens the block twice leaves its
// claim nameless.
bool ClaimSoleWriter(SharedMemoryHandle handle, const wchar_t* /*name*/, int* holder_pid) {
  const int fd = DescriptorOf(handle);
  *holder_pid = 0;
  struct flock claim = ByteLock(0);
  if (fcntl(fd, F_OFD_SETLK, &claim) == 0) {
    struct flock name = ByteLock(1);
    // Only a claimant holds byte 1, and the claim was free: failure leaves
    // the claim nameless, nothing worse.
    fcntl(fd, F_SETLK, &name);
    // The claim ends with this process, whatever it forked.
    DropInForkedChildren(fd);
    return true;
  }
  // The claimant names itself just after claiming: give it that moment.
  for (int attempt = 0; attempt < 100 && *holder_pid == 0; ++attempt) {
    if (attempt > 0) usleep(10000);
    *holder_pid = ClaimantOf(fd);
  }
  return false;
}

std::wstring SharedMemoryProblem(const wchar_t* name, std::uint32_t size) {
  Place place;
  if (!PlaceOf(name, &place)) return L"its name is not one a block can have";
  const std::string& path = place.path;
  std::string problem;
  struct stat status {};
  struct statvfs room {};
  if (lstat(path.c_str(), &status) == 0) {
    if (S_ISLNK(status.st_mode)) {
      problem = path + " is a symbolic link";
    } else if (status.st_uid != getuid()) {
      problem = path + " belongs to another user (uid " + std::to_string(status.st_uid) + ")";
    } else if (!S_ISREG(status.st_mode)) {
      problem = path + " is not a shared-memory object";
    } else if (status.st_size != static_cast<off_t>(size)) {
      problem = path + " has " + Bytes(static_cast<unsigned long long>(status.st_size)) + ", not " +
                Bytes(size) + ", and is in use";
    } else {
      problem = path + " cannot be opened";
    }
  } else if (statvfs(place.folder.c_str(), &room) == 0 &&
             static_cast<unsigned long long>(room.f_bavail) * room.f_frsize < size) {
    problem = place.folder + " has room for " +
              Bytes(static_cast<unsigned long long>(room.f_bavail) * room.f_frsize) + ", not " +
              Bytes(size);
  } else {
    problem = path + " cannot be created";
  }
  return std::wstring(problem.begin(), problem.end());
}

std::string SharedMemoryObjectName(const wchar_t* name) {
  std::string posix;
  return PosixName(name, &posix) ? posix : std::string();
}

std::string SharedMemoryPath(const wchar_t* name) {
  Place place;
  return PlaceOf(name, &place) ? place.path : std::string();
}

}  // namespace zarn::platform
