#include "daemon/client_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace cp290d {
namespace {

// A lock is seen while it is held, by this process or another, and no
// more once its holder has let it go; a lock on another file is not this
// one's.
TEST(FlockHeld, SeesTheFilesLockWhileItIsHeld) {
  x10test::TempDir dir;
  int fd = open(dir.write("port", "").c_str(), O_RDWR | O_CLOEXEC);
  int other = open(dir.write("other", "").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_GE(other, 0);
  struct stat st {};
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_FALSE(flock_held(st.st_dev, st.st_ino));
  ASSERT_EQ(flock(other, LOCK_EX), 0);
  EXPECT_FALSE(flock_held(st.st_dev, st.st_ino));
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_TRUE(flock_held(st.st_dev, st.st_ino));
  ASSERT_EQ(flock(fd, LOCK_UN), 0);
  EXPECT_FALSE(flock_held(st.st_dev, st.st_ino));
  close(fd);
  close(other);
}

}  // namespace
}  // namespace cp290d
