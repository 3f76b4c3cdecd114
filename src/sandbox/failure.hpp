// A step of the sandbox's harness side (sandbox.hpp's theory of operation)
// fails with a Failure, which names the step and carries its errno; a step that
// makes something gives a Result, the thing or the Failure. The cloned
// processes report theirs on the report channel instead (channel.hpp).
#pragma once

#include <cassert>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace grador::sandbox {

struct Failure {
  std::string step;  // as "cannot <step>" reads: "make a pipe", "map the sandbox's ids"
  int error = 0;     // the errno it failed with
  // Reads as "cannot make a pipe: Too many open files".
  std::string reason() const { return "cannot " + step + ": " + std::strerror(error); }
};

// Gives the failure of step with errno as it is now, and leaves errno as it is.
inline Failure failure(std::string step) {
  const int error = errno;
  Failure f{std::move(step), error};
  errno = error;
  return f;
}

// Representation: a Result holds the value a step made, or its Failure;
// Result<> serves a step that makes nothing and is {} when it succeeded.
template <class T = std::monostate>
class Result {
 public:
  Result() = default;
  Result(T value) : made_(std::move(value)) {}  // NOLINT: a step's value is its result
  Result(Failure f) : made_(std::move(f)) {}    // NOLINT: so is its failure
  bool ok() const { return made_.index() == 0; }
  T& value() {
    assert(ok());
    return std::get<0>(made_);
  }
  const Failure& failure() const {
    assert(!ok());
    return std::get<1>(made_);
  }

 private:
  std::variant<T, Failure> made_;
};

}  // namespace grador::sandbox
