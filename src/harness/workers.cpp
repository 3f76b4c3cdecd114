#include "harness/workers.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace grador::harness {

namespace {

// A field added to a test's result or outcome must be sent too: encode and
// decode name every field, and these sizes (of the x86-64 libstdc++ layout)
// change with any field added.
#if defined(__x86_64__) && defined(__GLIBCXX__)
static_assert(sizeof(TestResult) == 280 && sizeof(TestOutcome) == 328,
              "a field of TestResult or TestOutcome that encode and decode do not send");
#endif

class Writer {
 public:
  void number(long long v) {
    auto u = static_cast<std::uint64_t>(v);
    for (int i = 0; i < 8; i++) out_.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  }
  void text(const std::string& s) {
    number(static_cast<long long>(s.size()));
    out_ += s;
  }
  void maybe(const std::optional<unsigned>& v) {
    number(v ? 1 : 0);
    number(v.value_or(0));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what Writer wrote; ok() turns false for good at the first read past
// the end (each read then gives 0 or "").
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  long long number() {
    if (in_.size() < 8) return fail();
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < 8; i++) u |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
    in_.remove_prefix(8);
    return static_cast<long long>(u);
  }
  std::string text() {
    long long n = number();
    if (n < 0 || static_cast<unsigned long long>(n) > in_.size()) return fail(), std::string();
    std::string s(in_.substr(0, static_cast<std::size_t>(n)));
    in_.remove_prefix(static_cast<std::size_t>(n));
    return s;
  }
  std::optional<unsigned> maybe() {
    long long has = number(), v = number();
    if (has == 0) return std::nullopt;
    return static_cast<unsigned>(v);
  }
  // Every byte read, and no more.
  bool done() const { return ok_ && in_.empty(); }

 private:
  long long fail() {
    ok_ = false;
    in_ = {};
    return 0;
  }
  std::string_view in_;
  bool ok_ = true;
};

bool send_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t sent = ::send(fd, data, n, MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Exactly n bytes; false at an error or the end (errno 0 at the end).
bool recv_all(int fd, char* data, std::size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, data, n, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      if (got == 0) errno = 0;
      return false;
    }
    data += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// A message: its length (8 bytes), then its bytes.
bool send_message(int fd, const std::string& m) {
  Writer w;
  w.number(static_cast<long long>(m.size()));
  std::string head = w.take();
  return send_all(fd, head.data(), head.size()) && send_all(fd, m.data(), m.size());
}

bool recv_message(int fd, std::string* m) {
  char head[8];
  if (!recv_all(fd, head, sizeof head)) return false;
  long long n = Reader(std::string_view(head, sizeof head)).number();
  if (n < 0) return false;
  m->resize(static_cast<std::size_t>(n));
  return recv_all(fd, m->data(), m->size());
}

// A worker's life: a test in (its number and range), its outcome out, until
// the harness closes the channel (or goes: the death signal).
[[noreturn]] void serve(int channel, int slot, const Workers::Grade& grade) {
  for (std::string request;;) {
    if (!recv_message(channel, &request)) ::_exit(0);
    Reader r(request);
    suite::Test test;
    long long number = r.number();
    test.line = static_cast<int>(r.number());
    test.start = r.text();
    test.end = r.text();
    if (!r.done() || number < 1) ::_exit(1);
    if (!send_message(channel, encode(grade(test, static_cast<int>(number), slot)))) ::_exit(1);
  }
}

}  // namespace

std::string encode(const TestOutcome& o) {
  Writer w;
  w.number(static_cast<long long>(o.kind));
  const TestResult& r = o.result;
  w.number(r.number);
  w.text(r.start);
  w.text(r.end);
  w.number(r.score);
  w.maybe(r.length);
  w.maybe(r.best);
  w.number(r.wall_ms);
  w.number(r.cpu_ms);
  w.number(r.peak_kib);
  w.text(r.time);
  w.text(r.verdict);
  w.text(r.printed);
  w.text(r.status);
  w.text(r.errors);
  w.text(o.error);
  w.number(o.missing);
  w.number(o.judge_error ? 1 : 0);
  return w.take();
}

bool decode(const std::string& bytes, TestOutcome* o) {
  Reader rd(bytes);
  long long kind = rd.number();
  if (kind < 0 || kind > static_cast<long long>(TestOutcome::Kind::interrupted)) return false;
  o->kind = static_cast<TestOutcome::Kind>(kind);
  TestResult& r = o->result;
  r.number = static_cast<int>(rd.number());
  r.start = rd.text();
  r.end = rd.text();
  r.score = static_cast<int>(rd.number());
  r.length = rd.maybe();
  r.best = rd.maybe();
  r.wall_ms = rd.number();
  r.cpu_ms = rd.number();
  r.peak_kib = rd.number();
  r.time = rd.text();
  r.verdict = rd.text();
  r.printed = rd.text();
  r.status = rd.text();
  r.errors = rd.text();
  o->error = rd.text();
  o->missing = static_cast<unsigned>(rd.number());
  o->judge_error = rd.number() != 0;
  return rd.done();
}

bool Workers::start(int slots, const Grade& grade, std::string* why) {
  const pid_t harness = ::getpid();
  for (int slot = 0; slot < slots; slot++) {
    sandbox::Fd ours, theirs;
    if (!sandbox::make_channel(ours, theirs)) {
      *why = std::string("cannot make a job slot's channel: ") + std::strerror(errno);
      return false;
    }
    pid_t pid = ::fork();
    if (pid < 0) {
      *why = std::string("cannot start a job slot's worker: ") + std::strerror(errno);
      return false;
    }
    if (pid == 0) {
      // Dies with the harness, and with it every run it started (each
      // init's death signal is its parent's death).
      if (::prctl(PR_SET_PDEATHSIG, SIGKILL, 0, 0, 0) != 0 || ::getppid() != harness) ::_exit(1);
      // A sid of its own (setsid), away from the terminal's, once for all
      // its runs: theirs then has no controlling terminal to leave (init.cpp).
      if (::setsid() < 0) ::_exit(1);
      // Only its own end of the channels: the harness's ends must close
      // with the harness alone, so that each worker sees its end of file.
      ours.reset();
      for (sandbox::Fd& c : channels_) c.reset();
      serve(theirs.get(), slot, grade);
    }
    pids_.push_back(pid);
    channels_.push_back(std::move(ours));
  }
  return true;
}

TestOutcome Workers::grade(int slot, const suite::Test& test, int number) {
  errno = 0;
  Writer w;
  w.number(number);
  w.number(test.line);
  w.text(test.start);
  w.text(test.end);
  int channel = channels_.at(static_cast<std::size_t>(slot)).get();
  std::string reply;
  TestOutcome o;
  if (send_message(channel, w.take()) && recv_message(channel, &reply) && decode(reply, &o)) return o;
  o = TestOutcome();
  o.kind = TestOutcome::Kind::failed;
  o.error = "the worker of job slot " + std::to_string(slot + 1) + " ended without an outcome" +
            (errno != 0 ? std::string(": ") + std::strerror(errno) : std::string());
  return o;
}

Workers::~Workers() {
  channels_.clear();
  for (pid_t pid : pids_) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

}  // namespace grador::harness
