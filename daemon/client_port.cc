#include "daemon/client_port.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace cp290d {

namespace {

// A program that stops reading its port loses the box's bytes past this.
constexpr size_t kPendingLimit = 16384;

// Writes as much of pending to the non-blocking fd as it takes now and
// keeps the rest; false when nothing is left.
bool write_pending(int fd, std::string& pending) {
  while (!pending.empty()) {
    ssize_t n = ::write(fd, pending.data(), pending.size());
    if (n > 0)
      pending.erase(0, size_t(n));
    else if (n >= 0 || errno != EINTR)
      break;  // full (poll says when there is room), or gone
  }
  return !pending.empty();
}

}  // namespace

ClientPort::~ClientPort() {
  if (link_made_) {
    // Only our own link: a restarted daemon may already have made a new one.
    char target[512];
    ssize_t n = readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && pty_path_ == std::string(target, size_t(n)))
      ::unlink(link_.c_str());
  }
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool flock_held(dev_t device, ino_t inode) {
  // "1: FLOCK  ADVISORY  WRITE 321 00:19:4 0 EOF": the device in hex.
  char file[64];
  std::snprintf(file, sizeof file, " %02x:%02x:%lu ", major(device),
                minor(device), static_cast<unsigned long>(inode));
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find(" FLOCK ") != line.npos && line.find(file) != line.npos)
      return true;
  return false;
}

std::string ClientPort::name() const {
  size_t slash = link_.rfind('/');
  return slash == std::string::npos ? link_ : link_.substr(slash + 1);
}

bool ClientPort::open(std::string& error) {
  auto fail = [&](const std::string& what) {
    error = link_ + ": " + what + ": " + std::strerror(errno);
    return false;
  };
  master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0)
    return fail("cannot make a pseudo-terminal");
  char name[128];
  if (ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  pty_path_ = name;
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return fail(pty_path_);
  termios t{};
  if (tcgetattr(slave_, &t) != 0) return fail(pty_path_);
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  cfsetispeed(&t, B600);
  cfsetospeed(&t, B600);
  if (tcsetattr(slave_, TCSANOW, &t) != 0) return fail(pty_path_);
  // The group may use the port: the daemon's own (a systemd unit sets it)
  // or the one asked for.
  if (fchown(slave_, uid_t(-1), group_ != gid_t(-1) ? group_ : getegid()) !=
          0 ||
      fchmod(slave_, own_ ? 0600 : 0660) != 0)
    return fail(pty_path_);
  if (own_) return true;

  struct stat st {};
  if (lstat(link_.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode)) {
      errno = EEXIST;
      return fail("exists and is not a symbolic link");
    }
    ::unlink(link_.c_str());
  }
  if (symlink(pty_path_.c_str(), link_.c_str()) != 0)
    return fail("cannot make the link");
  link_made_ = true;
  return true;
}

void ClientPort::discard() {
  pending_.clear();
  tcflush(slave_, TCIFLUSH);
}

void ClientPort::opened() {
  if (openers_++ == 0) discard();
}

bool ClientPort::closed() {
  if (openers_ > 0) --openers_;
  if (openers_ > 0) return false;
  ioctl(slave_, TIOCNXCL, nullptr);
  discard();
  return true;
}

bool ClientPort::recount() {
  // The programs that have the pty open now, but for this daemon's own
  // hold of it; one whose descriptors cannot be read (another user's)
  // still shows by its lock, as the suite's programs keep. A descriptor
  // is ours by the file it opens: a container's devpts has its own
  // /dev/pts/N of the same name.
  struct stat st {};
  if (fstat(slave_, &st) != 0) return false;
  int openers = 0;
  std::error_code error;
  const std::string self = std::to_string(getpid());
  for (const auto& process :
       std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = process.path().filename();
    if (pid == self || pid.find_first_not_of("0123456789") != pid.npos)
      continue;
    std::error_code unreadable;
    for (const auto& fd : std::filesystem::directory_iterator(
             process.path() / "fd", unreadable)) {
      std::error_code gone;
      struct stat opened {};
      if (std::filesystem::read_symlink(fd.path(), gone) == pty_path_ &&
          stat(fd.path().c_str(), &opened) == 0 && opened.st_dev == st.st_dev &&
          opened.st_ino == st.st_ino)
        ++openers;
    }
  }
  // Its exclusive mode is no sign: the tty keeps it after its holder has
  // gone. The lock goes with the holder.
  if (openers == 0 && flock_held(st.st_dev, st.st_ino)) openers = 1;
  const bool was_in_use = openers_ > 0;
  openers_ = openers;
  if (was_in_use && openers == 0) {
    ioctl(slave_, TIOCNXCL, nullptr);
    discard();
    return true;
  }
  return false;
}

bool ClientPort::in_use() const {
  if (watched_) return openers_ > 0;
  int exclusive = 0;
  if (ioctl(slave_, TIOCGEXCL, &exclusive) != 0) return true;
  return exclusive != 0;
}

size_t ClientPort::send(const uint8_t* bytes, size_t count) {
  if (!in_use()) {
    // Also what waited there: it would only confuse the next program.
    discard();
    return 0;
  }
  size_t room =
      kPendingLimit > pending_.size() ? kPendingLimit - pending_.size() : 0;
  size_t taken = count < room ? count : room;
  pending_.append(reinterpret_cast<const char*>(bytes), taken);
  flush();
  return count - taken;
}

bool ClientPort::flush() { return write_pending(master_, pending_); }

long ClientPort::receive(uint8_t* buffer, size_t size) {
  ssize_t n;
  do {
    n = ::read(master_, buffer, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  return long(n);
}

PtyWatch::PtyWatch() : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}

PtyWatch::~PtyWatch() {
  if (fd_ >= 0) ::close(fd_);
}

bool PtyWatch::add(size_t port, const std::string& pty_path) {
  int wd = fd_ >= 0
               ? inotify_add_watch(fd_, pty_path.c_str(), IN_OPEN | IN_CLOSE)
               : -1;
  if (watches_.size() <= port) watches_.resize(port + 1, -1);
  watches_[port] = wd;
  return wd >= 0;
}

std::vector<PortEvent> PtyWatch::take(bool& overflowed) {
  std::vector<PortEvent> events;
  overflowed = false;
  alignas(inotify_event) char buffer[4096];
  for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
    for (ssize_t at = 0; at < n;) {
      auto* event = reinterpret_cast<inotify_event*>(buffer + at);
      at += ssize_t(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) overflowed = true;
      auto it = std::find(watches_.begin(), watches_.end(), event->wd);
      if (it == watches_.end() || event->wd < 0) continue;
      size_t index = size_t(it - watches_.begin());
      if (event->mask & IN_OPEN)
        events.push_back({index, true});
      else if (event->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE))
        events.push_back({index, false});
    }
  }
  return events;
}

}  // namespace cp290d
