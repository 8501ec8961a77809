#include "platform/owned_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

namespace tellwyn {
namespace {

// Whether `fd` is an open descriptor of this process.
bool isOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

std::array<int, 2> makePipe() {
  std::array<int, 2> ends{-1, -1};
  EXPECT_EQ(::pipe2(ends.data(), O_CLOEXEC), 0);
  return ends;
}

TEST(OwnedFdTest, ClosesWhenDestroyed) {
  const auto [readEnd, writeEnd] = makePipe();
  {
    OwnedFd owned(readEnd);
    EXPECT_TRUE(owned.valid());
    EXPECT_EQ(owned.get(), readEnd);
  }
  EXPECT_FALSE(isOpen(readEnd));
  ::close(writeEnd);
}

TEST(OwnedFdTest, MovesHandTheDescriptorOver) {
  const auto [readEnd, writeEnd] = makePipe();
  OwnedFd first(readEnd);
  OwnedFd second(std::move(first));
  EXPECT_FALSE(first.valid());  // NOLINT: checking the moved-from state
  EXPECT_EQ(second.get(), readEnd);

  // Assigning closes what the target held.
  OwnedFd third(writeEnd);
  third = std::move(second);
  EXPECT_FALSE(isOpen(writeEnd));
  EXPECT_TRUE(isOpen(readEnd));
  EXPECT_EQ(third.get(), readEnd);
}

TEST(OwnedFdTest, ResetReleaseAndClose) {
  const auto [readEnd, writeEnd] = makePipe();
  OwnedFd owned(readEnd);
  owned.reset();
  EXPECT_FALSE(owned.valid());
  EXPECT_FALSE(isOpen(readEnd));
  owned.reset();  // nothing left to close

  OwnedFd released(writeEnd);
  EXPECT_EQ(released.release(), writeEnd);
  EXPECT_FALSE(released.valid());
  EXPECT_TRUE(isOpen(writeEnd));

  OwnedFd closing(writeEnd);
  EXPECT_EQ(closing.close(), 0);
  EXPECT_FALSE(closing.valid());
  EXPECT_FALSE(isOpen(writeEnd));
  // A second close reports the missing descriptor.
  EXPECT_EQ(closing.close(), EBADF);
}

TEST(OwnedFdTest, EmptyOwnsNothing) {
  OwnedFd none;
  EXPECT_FALSE(none.valid());
  EXPECT_EQ(none.get(), -1);
  OwnedFd failed(-1);  // what a failed open returns
  EXPECT_FALSE(failed.valid());
}

}  // namespace
}  // namespace tellwyn
