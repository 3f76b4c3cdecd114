/*
 * Wraps system calls and stdio so that a failure comes back as a false or empty result plus its
 * cause in words.
 */
#include "frontend/io.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace grador::frontend {

std::optional<Answer> read_output(int fd, std::string* why) {
  int error = 0;
  Answer answer = read_answer(fd, &error);
  if (error == 0) return answer;
  *why = std::strerror(error);
  return std::nullopt;
}

bool write_all(int fd, std::string_view text, int* error) {
  while (!text.empty()) {
    ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes sets no errno, so ENOSPC stands in; retrying it could loop for ever.
    if (n <= 0) {
      *error = n < 0 ? errno : ENOSPC;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool write_file(const std::string& path, std::string_view text, std::string* why) {
  auto fail = [&](int error) {
    *why = "cannot write " + path + ": " + std::strerror(error);
    return false;
  };
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno);
  if (int error = 0; !write_all(fd, text, &error)) {
    ::close(fd);
    return fail(error);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (::close(fd) != 0) return fail(errno);
  return true;
}

bool remove_file(const std::string& path, std::string* why) {
  // ENOTDIR means that a parent in the path is no folder, so the file cannot exist.
  if (::unlink(path.c_str()) == 0 || errno == ENOENT || errno == ENOTDIR) return true;
  *why = "cannot remove " + path + ": " + std::strerror(errno);
  return false;
}

bool flushed(std::FILE* stream, std::string* why) {
  // ferror can recall an earlier failure whose errno is gone; zero then selects the general words.
  errno = 0;
  if (std::fflush(stream) == 0 && !std::ferror(stream)) return true;
  *why = errno != 0 ? std::strerror(errno) : "write error";
  return false;
}

}  // namespace grador::frontend
