#include "grading/stamp.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "clock/clock.hpp"
#include "grading/chars.hpp"

namespace grador {
namespace {

// Returns the digit's value in base b, or -1.
int digit(char c, card b) {
  int v = -1;
  if (c >= '0' && c <= '9')
    v = c - '0';
  else if (c >= 'a' && c <= 'f')
    v = c - 'a' + 10;
  else if (c >= 'A' && c <= 'F')
    v = c - 'A' + 10;
  return v >= 0 && static_cast<card>(v) < b ? v : -1;
}

}  // namespace

bool CountReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    if (state_ == State::done) return true;
    if (state_ != State::digits && before_digits(c)) {
      if (state_ == State::done) return true;
      continue;
    }
    int d = digit(c, base_);
    if (d < 0) {
      state_ = State::done;
      return true;
    }
    any_digit_ = true;
    value_ = value_ * base_ + static_cast<card>(d);  // modulo 2^32
  }
  return state_ == State::done;
}

bool CountReader::before_digits(char c) {
  switch (state_) {
    case State::space:
      if (whitespace(c)) return true;
      state_ = State::sign;
      if (c == '+' || c == '-') {
        negative_ = c == '-';
        return true;
      }
      [[fallthrough]];
    case State::sign:
      if (c == '0') {
        any_digit_ = true;
        state_ = State::zero;
        return true;
      }
      state_ = digit(c, 10) < 0 ? State::done : State::digits;
      return state_ == State::done;
    case State::zero:
      if (c == 'x' || c == 'X') {
        // The 0 alone is no number: hexadecimal digits must follow.
        any_digit_ = false;
        base_ = 16;
        state_ = State::x;
        return true;
      }
      if (digit(c, 8) < 0) {
        state_ = State::done;
        return true;
      }
      base_ = 8;
      state_ = State::digits;
      return false;
    case State::x:
      state_ = digit(c, 16) < 0 ? State::done : State::digits;
      return state_ == State::done;
    case State::digits:
      return false;
    case State::done:
      return true;
  }
  return true;
}

std::optional<card> CountReader::finish() const {
  if (!any_digit_) return std::nullopt;
  return negative_ ? 0u - value_ : value_;
}

std::optional<card> count_of(std::string_view bytes) {
  CountReader r;
  r.feed(bytes);
  return r.finish();
}

std::optional<card> read_stamp(const char* path) {
  // The file is opened non-blocking, so that a FIFO without a writer or a
  // terminal given as the stamp reads as no number instead of stopping the
  // grader.
  int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  CountReader r;
  char buf[1 << 12];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // A read error (a directory, or no data yet) ends the input like its end.
    if (n <= 0 || r.feed(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  ::close(fd);
  return r.finish();
}

card elapsed_ticks(card t1, card t2) {
  if (t2 < t1 && t1 < ticks_per_day) return t2 + ticks_per_day - t1;
  return t2 - t1;
}

}  // namespace grador
