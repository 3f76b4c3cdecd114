// Grading allocates nothing from the heap: every value lives on the stack or
// in the fixed memo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "grading/answer.hpp"
#include "grading/judge.hpp"

// GCC cannot see that these replacements pair malloc with free itself.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {
long allocations = 0;
}

void* operator new(std::size_t n) {
  allocations++;
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace grador {
namespace {

TEST(Grading, AllocatesNothing) {
  struct Row {
    const char *start, *end, *answer;
  };
  const Row rows[] = {
      {"314159265358979323846264338327950288419716939", "314159265358979323846264338327950288419816939",
       "314159265358979323846264338327950288419716946"},
      {"1", "999999999999999999999999999999999999999999999", "7"},
      {"1", "10", "x"},
      {"1", "10", "11"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.start);
    long before = allocations;
    std::optional<Range> range = range_of(r.start, r.end);
    Line line = verdict_line(judge(*range, answer_of(r.answer)), card{20});
    long after = allocations;
    EXPECT_GT(line.size, 0u);
    EXPECT_EQ(after - before, 0);
  }
}

}  // namespace
}  // namespace grador
