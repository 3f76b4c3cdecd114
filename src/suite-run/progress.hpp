// Which program and test run now, on standard error when it is a terminal,
// one line rewritten in place; nothing otherwise.
#pragma once

#include <cstddef>
#include <string>

namespace grador::suite {

class Progress {
 public:
  Progress();
  // "[program/programs] name: test test of tests", control characters of
  // the name shown as '?'.
  void show(std::size_t program, std::size_t programs, const std::string& name, std::size_t test, std::size_t tests);
  void clear();

 private:
  bool on_;
};

}  // namespace grador::suite
