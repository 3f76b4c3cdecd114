// Reads the tests file of grade-suite: one test a line, "Start End".
#pragma once

#include <cstddef>
#include <functional>
#include <istream>
#include <memory>
#include <string>
#include <vector>

namespace grador::suite {

struct Test {
  int line = 0;  // where it stands in the file, from 1
  std::string start;
  std::string end;
};

struct Parsed {
  std::vector<Test> tests;
  std::string error;  // empty when the file is well formed and holds a test
};

// Sets the longest line the file may hold, its line feed not counted.
inline constexpr std::size_t longest_line = 4096;

// Blank lines and lines whose first non-blank character is '#' are skipped.
// Every other line holds exactly two numbers that GRADOR takes as a range:
// digit strings of at most 45 significant digits, Start not 0 and not above
// End. A line longer than longest_line, a UTF-8 byte-order mark, and a file
// with no test at all are errors too. The first fault is the error, with its
// line number.
Parsed parse(std::istream& in);

// Parses the TESTS file at path, "-" meaning standard input. A file that
// cannot be opened or read is an error as well; every error names the file
// ("standard input" for "-").
Parsed read(const std::string& path);

// Hands tests out one at a time, in order, from whoever holds them.
class Source {
 public:
  virtual ~Source() = default;
  // Counts the tests a pass hands out.
  virtual std::size_t size() const = 0;
  // Takes the next test; false at the end, and at a fault (error() not
  // empty).
  virtual bool next(Test* t) = 0;
  virtual std::string error() const { return {}; }
};

// Hands out a suite held in memory from its first test.
class List : public Source {
 public:
  explicit List(const std::vector<Test>& tests) : tests_(tests) {}
  std::size_t size() const override { return tests_.size(); }
  bool next(Test* t) override;

 private:
  const std::vector<Test>& tests_;
  std::size_t next_ = 0;
};

// Reads a TESTS file a line at a time, in as many passes as asked: open()
// checks it whole (each fault as read() words it) and counts its tests, handing
// each to each; a pass then starts at every rewind(). The file is read again at
// each pass, never held: standard input that cannot be read twice (a pipe, a
// terminal) is copied meanwhile to an unnamed temporary file in TMPDIR (or
// /tmp). A pass that finds the file changed (a fault, or other than size()
// tests) ends with the error that says so.
class TestsFile : public Source {
 public:
  TestsFile();
  TestsFile(const TestsFile&) = delete;
  TestsFile& operator=(const TestsFile&) = delete;
  ~TestsFile() override;
  // error() is empty when the file is well formed and holds a test.
  void open(const std::string& path, const std::function<void(const Test&)>& each = {});
  std::size_t size() const override { return size_; }
  // Starts the next pass from the first test; false, with the error, when
  // the file cannot be read from its start again.
  bool rewind();
  bool next(Test* t) override;
  std::string error() const override { return error_; }

 private:
  struct Pass;
  std::string name_;      // the file's, as errors name it
  int fd_ = -1;           // the file, or the copy of standard input (owned but for standard input)
  bool owned_ = false;    // fd_ is closed with this
  long long origin_ = 0;  // where its first line starts
  std::size_t size_ = 0;
  std::string error_;
  std::unique_ptr<Pass> pass_;
};

}  // namespace grador::suite
