// Runs part of a test without administrative rights, which on our POSIX
// backend means an effective uid other than 0. When the tests run as root (CI
// containers do) the part runs in a child process that has dropped to nobody
// (uid and gid 65534); otherwise the current user already lacks the rights and
// the child merely keeps the part's side effects on the process out of the
// test. The child reports what went wrong as text through a pipe, since
// GoogleTest's assertions cannot cross the fork.
#pragma once

#include <grp.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>

namespace zarn::testing {

inline constexpr uid_t kNobody = 65534;

// The uid a test should give the files it means the child to own or write.
inline uid_t NonAdministratorUid() { return geteuid() == 0 ? kNobody : geteuid(); }

// Runs `part` in a child without administrative rights and returns what it
// reported: empty when all was well. Nothing when the child could not be made
// (the test should be skipped), or a description of how the child died.
inline std::optional<std::string> RunWithoutAdministrator(
    const std::function<std::string()>& part) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return std::nullopt;
  const pid_t child = fork();
  if (child < 0) {
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    return std::nullopt;
  }
  if (child == 0) {
    close(pipe_fds[0]);
    // Group first: once the uid is gone, so is the right to change groups.
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(77);
    }
    std::string report = part();
    if (report.empty() && geteuid() == 0) report = "still an administrator";
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t written = write(pipe_fds[1], report.data() + done, report.size() - done);
      if (written <= 0) break;
      done += static_cast<std::size_t>(written);
    }
    _exit(0);
  }
  close(pipe_fds[1]);
  std::string report;
  char buffer[512];
  ssize_t count;
  while ((count = read(pipe_fds[0], buffer, sizeof(buffer))) != 0) {
    if (count < 0 && errno == EINTR) continue;
    if (count < 0) break;
    report.append(buffer, static_cast<std::size_t>(count));
  }
  close(pipe_fds[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return report + " [child ended abnormally, status " + std::to_string(status) + "]";
  }
  return report;
}

}  // namespace zarn::testing
