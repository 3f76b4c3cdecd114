#include "tests-file/suite.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <string_view>

#include "verdict/range.hpp"

namespace grador::suite {

namespace {

// Reads into buf up to n bytes and returns how many, 0 at the end, -1 at an
// error (errno set).
using Read = std::function<long(char* buf, std::size_t n)>;

// Reads the lines of a file in blocks, each without its line feed; a line is
// read no further than one byte past the longest allowed.
class Lines {
 public:
  explicit Lines(Read read) : read_(std::move(read)) {}
  enum class Got { line, end, too_long, failed };
  Got next(std::string* text) {
    text->clear();
    for (;;) {
      if (pos_ == len_) {
        if (!fill()) return failed_ ? Got::failed : text->empty() ? Got::end : Got::line;
      }
      const char* from = buf_ + pos_;
      const auto* lf = static_cast<const char*>(std::memchr(from, '\n', len_ - pos_));
      const std::size_t n = lf != nullptr ? static_cast<std::size_t>(lf - from) : len_ - pos_;
      if (text->size() + n > longest_line) return Got::too_long;
      text->append(from, n);
      pos_ += n;
      if (lf != nullptr) {
        pos_++;
        return Got::line;
      }
    }
  }

 private:
  bool fill() {
    if (end_) return false;
    long got = read_(buf_, sizeof buf_);
    if (got <= 0) {
      end_ = true;
      failed_ = got < 0;
      return false;
    }
    pos_ = 0;
    len_ = static_cast<std::size_t>(got);
    return true;
  }
  Read read_;
  char buf_[1 << 16];
  std::size_t pos_ = 0, len_ = 0;
  bool end_ = false, failed_ = false;
};

bool blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// Splits a line into its fields at blanks.
std::vector<std::string_view> fields_of(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && blank(text[i])) i++;
    std::size_t from = i;
    while (i < text.size() && !blank(text[i])) i++;
    if (i > from) fields.push_back(text.substr(from, i - from));
  }
  return fields;
}

// Reads a file's tests one at a time, each line as parse() says, up to the
// first fault.
class Scanner {
 public:
  explicit Scanner(Read read) : lines_(std::move(read)) {}
  enum class Step { test, end, fault, failed };
  // Reads the next test; or finds the end of the file, its first fault
  // (why() the line's fault), or a failed read (errno set).
  Step next(Test* t) {
    for (;;) {
      Lines::Got got = lines_.next(&text_);
      if (got == Lines::Got::failed) return Step::failed;
      if (got == Lines::Got::end) return Step::end;
      line_++;
      if (got == Lines::Got::too_long) return fault("longer than " + std::to_string(longest_line) + " bytes");
      if (line_ == 1 && text_.rfind("\xEF\xBB\xBF", 0) == 0)
        return fault("starts with a UTF-8 byte-order mark; save the file without it");
      std::vector<std::string_view> fields = fields_of(text_);
      if (fields.empty() || fields[0][0] == '#') continue;
      if (fields.size() != 2) return fault("expected two numbers, Start and End");
      std::string start(fields[0]), end(fields[1]);
      std::optional<Range> range = range_of(start, end);
      if (!range) return fault(std::string(range_rule));
      if (range->end < range->start) return fault("Start is above End");
      *t = Test{line_, std::move(start), std::move(end)};
      return Step::test;
    }
  }
  const std::string& why() const { return why_; }

 private:
  Step fault(const std::string& why) {
    why_ = "line " + std::to_string(line_) + ": " + why;
    return Step::fault;
  }
  Lines lines_;
  std::string text_, why_;
  int line_ = 0;
};

std::string reason(int error) { return error != 0 ? std::string(": ") + std::strerror(error) : std::string(); }

// Reads every test of read's file, or the first fault ("line N: ...", or "no
// tests"); a failed read leaves *failed true and errno set.
Parsed parse_all(const Read& read, bool* failed) {
  Parsed p;
  Scanner s(read);
  *failed = false;
  for (Test t;;) {
    switch (s.next(&t)) {
      case Scanner::Step::test:
        p.tests.push_back(std::move(t));
        continue;
      case Scanner::Step::end:
        if (p.tests.empty()) p.error = "no tests";
        return p;
      case Scanner::Step::fault:
        return Parsed{{}, s.why()};
      case Scanner::Step::failed:
        *failed = true;
        return Parsed{};
    }
  }
}

Read from_stream(std::istream& in) {
  return [&in](char* buf, std::size_t n) -> long {
    in.read(buf, static_cast<std::streamsize>(n));
    // read() turns a failed read (a folder, an I/O error) into badbit.
    if (in.bad()) return -1;
    return static_cast<long>(in.gcount());
  };
}

long read_some(int fd, char* buf, std::size_t n) {
  for (;;) {
    ssize_t got = ::read(fd, buf, n);
    if (got >= 0 || errno != EINTR) return static_cast<long>(got);
  }
}

bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t put = ::write(fd, data, n);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    data += put;
    n -= static_cast<std::size_t>(put);
  }
  return true;
}

// Opens an unnamed file in TMPDIR (or /tmp) for reading and writing; -1
// with errno when none can be made.
int unnamed_file() {
  const char* dir = std::getenv("TMPDIR");
  std::string folder = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
  // On a file system without O_TMPFILE, makes a named one and unlinks it at
  // once.
  std::string name = folder + "/grade-suite-tests-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd >= 0 && ::unlink(name.c_str()) != 0) {
    int e = errno;
    ::close(fd);
    errno = e;
    return -1;
  }
  return fd;
}

// Tells where fd, a regular file, is now: its tests start there; -1 for
// anything else, which cannot be read again from there.
off_t rereadable_at(int fd) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
}

// Reads and checks every test of from, counting them in *count and handing each
// to each (when given), and copies what it reads to copy (when not -1); returns
// empty at the end, else why it stopped (a line that is no test, a failed copy,
// cannot_read for a failed read; name the file's, as errors name it).
std::string check_all(int from, int copy, const std::string& name, const std::string& cannot_read,
                      const std::function<void(const Test&)>& each, std::size_t* count) {
  bool unwritten = false;
  Scanner s([&](char* buf, std::size_t n) -> long {
    long got = read_some(from, buf, n);
    if (got > 0 && copy >= 0 && !write_all(copy, buf, static_cast<std::size_t>(got))) {
      unwritten = true;
      return -1;
    }
    return got;
  });
  errno = 0;
  for (Test t;;) {
    Scanner::Step step = s.next(&t);
    if (step == Scanner::Step::end) return "";
    if (step == Scanner::Step::test) {
      ++*count;
      if (each) each(t);
      continue;
    }
    if (step == Scanner::Step::fault) return name + ": " + s.why();
    if (unwritten) return "cannot keep the tests of " + name + " in a temporary file" + reason(errno);
    return cannot_read + reason(errno);
  }
}

}  // namespace

Parsed parse(std::istream& in) {
  bool failed = false;
  Parsed p = parse_all(from_stream(in), &failed);
  return failed ? Parsed{} : p;
}

Parsed read(const std::string& path) {
  bool failed = false;
  if (path == "-") {
    errno = 0;
    Parsed p = parse_all([](char* buf, std::size_t n) { return read_some(STDIN_FILENO, buf, n); }, &failed);
    if (failed) return Parsed{{}, "cannot read the tests from standard input" + reason(errno)};
    if (!p.error.empty()) p.error = "standard input: " + p.error;
    return p;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return Parsed{{}, "cannot read " + path + ": " + std::strerror(errno)};
  errno = 0;
  Parsed p = parse_all(from_stream(in), &failed);
  if (failed) return Parsed{{}, "cannot read " + path + reason(errno)};
  if (!p.error.empty()) p.error = path + ": " + p.error;
  return p;
}

bool List::next(Test* t) {
  if (next_ == tests_.size()) return false;
  *t = tests_[next_++];
  return true;
}

struct TestsFile::Pass {
  Scanner scanner;
  std::size_t given = 0;  // tests handed out
};

TestsFile::TestsFile() = default;

TestsFile::~TestsFile() {
  if (owned_) ::close(fd_);
}

void TestsFile::open(const std::string& path, const std::function<void(const Test&)>& each) {
  const bool input = path == "-";
  name_ = input ? "standard input" : path;
  auto failed = [&](const std::string& why) {
    error_ = why;
    size_ = 0;
  };
  if (input) {
    fd_ = STDIN_FILENO;
  } else {
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return failed("cannot read " + path + ": " + std::strerror(errno));
    owned_ = true;
  }
  // A file that can be read again from where it starts now is; anything
  // else is copied as it is checked.
  const off_t at = rereadable_at(fd_);
  const int copy = at < 0 ? unnamed_file() : -1;
  if (at < 0 && copy < 0)
    return failed("cannot keep the tests of " + name_ + ": no temporary file: " + std::strerror(errno));
  origin_ = at < 0 ? 0 : at;
  std::string why = check_all(
      fd_, copy, name_, input ? "cannot read the tests from standard input" : "cannot read " + path, each, &size_);
  if (why.empty() && size_ == 0) why = name_ + ": no tests";
  if (!why.empty()) {
    if (copy >= 0) ::close(copy);
    return failed(why);
  }
  if (copy >= 0) {
    if (owned_) ::close(fd_);
    fd_ = copy;
    owned_ = true;
  }
  rewind();
}

bool TestsFile::rewind() {
  pass_.reset();
  if (::lseek(fd_, origin_, SEEK_SET) < 0) {
    error_ = "cannot read " + name_ + " again" + reason(errno);
    return false;
  }
  const int fd = fd_;
  pass_ = std::make_unique<Pass>(Pass{Scanner([fd](char* buf, std::size_t n) { return read_some(fd, buf, n); })});
  return true;
}

bool TestsFile::next(Test* t) {
  if (pass_ == nullptr || !error_.empty()) return false;
  errno = 0;
  const std::string changed = name_ + " changed while it was graded: ";
  switch (pass_->scanner.next(t)) {
    case Scanner::Step::test:
      if (++pass_->given <= size_) return true;
      error_ = changed + "more than " + std::to_string(size_) + " tests";
      return false;
    case Scanner::Step::end:
      if (pass_->given < size_)
        error_ = changed + std::to_string(pass_->given) + " tests, not " + std::to_string(size_);
      return false;
    case Scanner::Step::fault:
      error_ = changed + pass_->scanner.why();
      return false;
    case Scanner::Step::failed:
      error_ = "cannot read " + name_ + " again" + reason(errno);
      return false;
  }
  return false;
}

}  // namespace grador::suite
