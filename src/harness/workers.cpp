#include "harness/workers.hpp"

#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <concepts>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <type_traits>

namespace grador::harness {

namespace {

// Lists the fields that go on the wire, in their order there: the one list that
// encode and decode both walk, applying f to each (const or not). Each binds
// its struct whole, so that a field added to it and not to the list does not
// compile.
template <class F, class... V>
void each(F& f, V&... v) {
  (f(v), ...);
}

template <class R, class F>
requires std::same_as<std::remove_const_t<R>, TestResult>
void fields(R& r, F&& f) {
  auto& [number, start, end, score, length, best, wall_ms, cpu_ms, peak_kib, time, verdict, printed, status, errors] =
      r;
  each(f, number, start, end, score, length, best, wall_ms, cpu_ms, peak_kib, time, verdict, printed, status, errors);
}

template <class O, class F>
requires std::same_as<std::remove_const_t<O>, TestOutcome>
void fields(O& o, F&& f) {
  auto& [kind, result, error, missing, judge_error] = o;
  f(kind);
  fields(result, f);
  each(f, error, missing, judge_error);
}

template <class T, class F>
requires std::same_as<std::remove_const_t<T>, suite::Test>
void fields(T& t, F&& f) {
  auto& [line, start, end] = t;
  each(f, line, start, end);
}

// Writes a number (an integer, an enumerator, a bool) as 8 bytes, least
// significant first; a text as its length, then its bytes; an optional as
// whether it is set, then its value (0 when unset).
class Writer {
 public:
  template <class N>
  requires std::is_integral_v<N> || std::is_enum_v<N>
  void put(N v) {
    auto u = static_cast<std::uint64_t>(static_cast<long long>(v));
    for (int i = 0; i < 8; i++) out_.push_back(static_cast<char>((u >> (8 * i)) & 0xff));
  }
  void put(const std::string& s) {
    put(static_cast<long long>(s.size()));
    out_ += s;
  }
  void put(const std::optional<unsigned>& v) {
    put(v.has_value());
    put(v.value_or(0));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
};

// Reads what Writer wrote; done() turns false for good at the first read
// past the end or of a kind there is not (each read then gives 0 or "").
class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}
  template <class N>
  requires std::is_integral_v<N>
  void get(N& v) { v = static_cast<N>(number()); }
  void get(TestOutcome::Kind& v) {
    long long n = number();
    if (n < 0 || n > static_cast<long long>(TestOutcome::Kind::interrupted)) n = fail();
    v = static_cast<TestOutcome::Kind>(n);
  }
  void get(std::string& s) {
    long long n = number();
    if (n < 0 || static_cast<unsigned long long>(n) > in_.size()) return fail(), s.clear();
    s.assign(in_.substr(0, static_cast<std::size_t>(n)));
    in_.remove_prefix(static_cast<std::size_t>(n));
  }
  void get(std::optional<unsigned>& v) {
    bool has = false;
    unsigned value = 0;
    get(has), get(value);
    v = has ? std::optional<unsigned>(value) : std::nullopt;
  }
  // Tells whether every byte was read, and no more.
  bool done() const { return ok_ && in_.empty(); }

 private:
  long long number() {
    if (in_.size() < 8) return fail();
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < 8; i++) u |= static_cast<std::uint64_t>(static_cast<unsigned char>(in_[i])) << (8 * i);
    in_.remove_prefix(8);
    return static_cast<long long>(u);
  }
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

// Receives exactly n bytes; false at an error or the end (errno 0 at the end).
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

// Sends a message: its length (8 bytes), then its bytes.
bool send_message(int fd, const std::string& m) {
  Writer w;
  w.put(static_cast<long long>(m.size()));
  std::string head = w.take();
  return send_all(fd, head.data(), head.size()) && send_all(fd, m.data(), m.size());
}

bool recv_message(int fd, std::string* m) {
  char head[8];
  if (!recv_all(fd, head, sizeof head)) return false;
  long long n = 0;
  Reader(std::string_view(head, sizeof head)).get(n);
  if (n < 0 || static_cast<unsigned long long>(n) > longest_message) {
    errno = EMSGSIZE;
    return false;
  }
  m->resize(static_cast<std::size_t>(n));
  return recv_all(fd, m->data(), m->size());
}

// Serves for the worker's life: a test in (its number and range), its
// outcome out, until the harness closes the channel (or goes: the death
// signal).
[[noreturn]] void serve(int channel, int slot, const Workers::Grade& grade) {
  for (std::string request;;) {
    if (!recv_message(channel, &request)) ::_exit(0);
    Reader r(request);
    suite::Test test;
    long long number = 0;
    r.get(number);
    fields(test, [&r](auto& field) { r.get(field); });
    if (!r.done() || number < 1) ::_exit(1);
    if (!send_message(channel, encode(grade(test, static_cast<int>(number), slot)))) ::_exit(1);
  }
}

}  // namespace

std::string encode(const TestOutcome& o) {
  Writer w;
  fields(o, [&w](const auto& field) { w.put(field); });
  return w.take();
}

bool decode(const std::string& bytes, TestOutcome* o) {
  Reader r(bytes);
  fields(*o, [&r](auto& field) { r.get(field); });
  return r.done();
}

bool Workers::start(int slots, const Grade& grade, std::string* why) {
  const pid_t harness = ::getpid();
  for (int slot = 0; slot < slots; slot++) {
    sandbox::Fd ours, theirs;
    if (sandbox::Result<> made = sandbox::make_channel(ours, theirs); !made.ok()) {
      *why = std::string("cannot make a job slot's channel: ") + std::strerror(made.failure().error);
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
      // Takes a sid of its own (setsid), away from the terminal's, once for
      // all its runs: theirs then has no controlling terminal to leave
      // (init.cpp).
      if (::setsid() < 0) ::_exit(1);
      // Keeps only its own end of the channels: the harness's ends must
      // close with the harness alone, so that each worker sees its end of
      // file.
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
  w.put(number);
  fields(test, [&w](const auto& field) { w.put(field); });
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
