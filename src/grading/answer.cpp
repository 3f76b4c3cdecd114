/*
 * Finds the first token of a stream with a small state machine that stores significant digits
 * only, so memory stays bounded however long the token is. Callers feed it bytes until it returns
 * true or the stream ends, then call finish, which settles the kind.
 */
#include "grading/answer.hpp"

#include <unistd.h>

#include <cerrno>

#include "grading/chars.hpp"

namespace grador {

bool AnswerReader::feed(std::string_view bytes) {
  for (char c : bytes) {
    switch (state_) {
      case State::done:
        return true;
      case State::before:
        if (whitespace(c)) continue;
        // Falls through so that this same byte is examined as the token's first.
        state_ = State::leading_zeros;
        [[fallthrough]];
      case State::leading_zeros:
        if (c == '0') {
          // Zeros are not stored, but "000" must still count as a number: it ends with size 0,
          // which text() shows as "0".
          any_digit_ = true;
          continue;
        }
        state_ = State::digits;
        [[fallthrough]];
      case State::digits:
        if (whitespace(c)) {
          state_ = State::done;
          return true;
        }
        if (c < '0' || c > '9') {
          any_digit_ = false;
          answer_.kind = Answer::Kind::not_numeric;
          state_ = State::done;
          return true;
        }
        any_digit_ = true;
        // Reading goes on past the limit, since a later letter still makes the token not numeric.
        if (answer_.size < Long::max_digits)
          answer_.digits[answer_.size++] = c;
        else
          answer_.kind = Answer::Kind::too_long;
        continue;
    }
  }
  return state_ == State::done;
}

Answer AnswerReader::finish() const {
  Answer a = answer_;
  // Covers both an empty stream and a bad byte, which cleared the flag; digits stored before that
  // byte are discarded.
  if (!any_digit_) return Answer{};
  if (a.kind != Answer::Kind::too_long) a.kind = Answer::Kind::numeric;
  return a;
}

Answer answer_of(std::string_view stream) {
  AnswerReader r;
  r.feed(stream);
  return r.finish();
}

Answer read_answer(int fd, int* read_error) {
  if (read_error != nullptr) *read_error = 0;
  AnswerReader r;
  char buf[1 << 16];
  for (;;) {
    // read() hands over what has arrived, so a settled answer never waits
    // for the writer to print more.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && read_error != nullptr) *read_error = errno;
    if (n <= 0 || r.feed(std::string_view(buf, static_cast<std::size_t>(n)))) break;
  }
  return r.finish();
}

}  // namespace grador
