// The fatal paths, each in a child process: the report on standard error and
// exit code 101, never a signal.
#include <gtest/gtest.h>

#include <new>
#include <stdexcept>
#include <thread>

#include "vorla/host/fatal.hpp"

namespace vorla::host {
namespace {

using ::testing::ExitedWithCode;

// An exception that reaches a frame it may not cross, as one from a toolkit callback would.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wterminate"
[[noreturn]] void throw_through_noexcept() noexcept {
  throw std::runtime_error("the page sent {x: 'a'}");
}
#pragma GCC diagnostic pop

TEST(FatalDeathTest, AnExceptionThatNothingCatchesIsReportedWithExitCode101) {
  EXPECT_EXIT(
      {
        install_fatal_handlers();
        throw_through_noexcept();
      },
      ExitedWithCode(kFatalExitCode),
      "fatal error: uncaught exception: the page sent \\{x: 'a'\\}");
}

TEST(FatalDeathTest, AnExceptionOnAnotherThreadEndsTheSameWay) {
  EXPECT_EXIT(
      {
        install_fatal_handlers();
        std::thread([] { throw_through_noexcept(); }).join();
      },
      ExitedWithCode(kFatalExitCode), "uncaught exception");
}

TEST(FatalDeathTest, ExhaustedMemoryNamesTheSizeOfTheFailedAllocation) {
  constexpr std::size_t kHuge = std::size_t{1} << 62;
  EXPECT_EXIT((void)::operator new(kHuge), ExitedWithCode(kFatalExitCode),
              "fatal error: out of memory: allocating 4611686018427387904 bytes failed");
  EXPECT_EXIT((void)::operator new[](kHuge, std::align_val_t{64}), ExitedWithCode(kFatalExitCode),
              "allocating 4611686018427387904 bytes failed");
  // volatile: a new-expression whose result is unused may be left out altogether
  EXPECT_EXIT(std::thread([] {
                char* volatile kept = new char[kHuge];
                (void)kept;
              }).join(),
              ExitedWithCode(kFatalExitCode), "allocating 4611686018427387904 bytes failed");
}

TEST(FatalAlloc, TheNoThrowFormsStillAnswerNull) {
  EXPECT_EQ(::operator new (std::size_t{1} << 62, std::nothrow), nullptr);
  auto* small = new int[4]{1, 2, 3, 4};
  EXPECT_EQ(small[3], 4);
  delete[] small;
}

TEST(FatalDeathTest, AReportGoesOutWhole) {
  EXPECT_EXIT(fatal("Failed to setup app: a report\nof two lines"), ExitedWithCode(kFatalExitCode),
              "Failed to setup app: a report\nof two lines");
}

}  // namespace
}  // namespace vorla::host
