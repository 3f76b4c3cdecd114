// The answer token is the first whitespace-delimited token of what the program
// under test printed, read whole in bounded memory.
#pragma once

#include <string_view>

#include "long/long.hpp"

namespace grador {

struct Answer {
  enum class Kind {
    not_numeric,  // no token, or a byte of it outside '0'..'9'
    numeric,      // all digits, at most Long::max_digits significant ones
    too_long,     // all digits, more significant ones than any End has
  };
  Kind kind = Kind::not_numeric;
  byte size = 0;  // significant digits held in digits
  char digits[Long::max_digits] = {};

  // The significant digits of a numeric answer ("0" for zero).
  std::string_view text() const { return size == 0 ? std::string_view("0") : std::string_view(digits, size); }
};

// Reads the token from bytes fed in pieces of any size. Whitespace is space,
// tab, line feed, vertical tab, form feed and carriage return; every other
// byte, NUL and bytes above 127 included, belongs to the token.
class AnswerReader {
 public:
  // Takes the next bytes; returns true once the answer is settled (the token
  // has ended, or a byte has already made it not numeric), after which the
  // rest of the stream need not be read.
  bool feed(std::string_view bytes);
  // Returns the answer, once the end of the stream is reached or the answer
  // settled.
  Answer finish() const;

 private:
  enum class State { before, leading_zeros, digits, done };
  State state_ = State::before;
  bool any_digit_ = false;
  Answer answer_;
};

// Reads the answer from a whole token or a whole stream.
Answer answer_of(std::string_view stream);
// Reads the file descriptor only as far as the token goes; a read error ends
// the stream, and its errno goes to *read_error when given (0 when every read
// before the answer settled succeeded).
Answer read_answer(int fd, int* read_error = nullptr);

}  // namespace grador
