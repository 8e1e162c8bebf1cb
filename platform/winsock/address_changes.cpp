// NotifyAddrChange over a routing netlink socket that listens to the IPv4
// address group: every RTM_NEWADDR or RTM_DELADDR counts as a change. A
// pending notification waits on a thread of its own, which a cancellation
// wakes through a pipe.
#include <errhandlingapi.h>
#include <iphlpapi.h>
#include <synchapi.h>
#include <winerror.h>

#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Gives a bound descriptor that the caller must close, or -1 with nothing left open. From bind
// onward the kernel queues changes in the socket, even before anyone polls it.
int openAddressListener() {
  const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return -1;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_IPV4_IFADDR;
  if (bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// True when the batch read from the socket announces an address change.
bool announcesAddressChange(int fd) {
  alignas(nlmsghdr) char buffer[8192];
  const ssize_t got = recv(fd, buffer, sizeof buffer, 0);
  if (got <= 0) return false;
  auto length = static_cast<unsigned>(got);
  // One recv can carry several messages, so the batch is walked to its end. NLMSG_NEXT lowers
  // length by each message, and NLMSG_OK stops at a remainder too short to hold one.
  for (auto* header = reinterpret_cast<nlmsghdr*>(buffer); NLMSG_OK(header, length);
       header = NLMSG_NEXT(header, length))
    if (header->nlmsg_type == RTM_NEWADDR || header->nlmsg_type == RTM_DELADDR) return true;
  return false;
}

// Waits for a change on `fd`; false when `wake` became readable first.
bool waitForChange(int fd, int wake) {
  for (;;) {
    pollfd waits[2] = {{fd, POLLIN, 0}, {wake, POLLIN, 0}};
    // A wake of -1 leaves the second entry out. A failed poll, for instance one cut short by a
    // signal, is tried again.
    if (poll(waits, wake < 0 ? 1 : 2, -1) < 0) continue;
    // Looked at first, so a cancellation wins when both descriptors are ready.
    if (wake >= 0 && waits[1].revents) return false;
    if (waits[0].revents && announcesAddressChange(fd)) return true;
  }
}

struct PendingNotification {
  int listener = -1;
  int wake[2] = {-1, -1};
  std::atomic<bool> fired{false};
  std::thread waiter;

  // The waiter polls these descriptors, so it is joined before they close. One still at -1 was
  // never opened.
  ~PendingNotification() {
    if (waiter.joinable()) waiter.join();
    for (int fd : {listener, wake[0], wake[1]})
      if (fd >= 0) close(fd);
  }
};

std::mutex pendingMutex;
std::map<LPOVERLAPPED, std::unique_ptr<PendingNotification>>& pending() {
  // Never destroyed, so program exit does not run destructors that would join waiters still
  // blocked in poll.
  static auto* table = new std::map<LPOVERLAPPED, std::unique_ptr<PendingNotification>>;
  return *table;
}

DWORD notifyLater(PHANDLE handle, LPOVERLAPPED overlapped) {
  auto notification = std::make_unique<PendingNotification>();
  notification->listener = openAddressListener();
  if (notification->listener < 0 || pipe2(notification->wake, O_CLOEXEC) != 0) return ERROR_NOT_SUPPORTED;
  PendingNotification* waiting = notification.get();
  const HANDLE event = overlapped->hEvent;
  // The plain pointer stays good when the unique_ptr moves into the table, because the object
  // itself stays where it is.
  waiting->waiter = std::thread([waiting, event] {
    if (!waitForChange(waiting->listener, waiting->wake[0])) return;
    // Set before the event, so a thread woken by the event already finds it true.
    waiting->fired = true;
    SetEvent(event);
  });
  *handle = event;
  std::lock_guard lock(pendingMutex);
  pending()[overlapped] = std::move(notification);  // a fired earlier one ends here
  return ERROR_IO_PENDING;
}

}  // namespace

DWORD NotifyAddrChange(PHANDLE Handle, LPOVERLAPPED overlapped) {
  if (!Handle && !overlapped) {
    const int listener = openAddressListener();
    if (listener < 0) return ERROR_NOT_SUPPORTED;
    waitForChange(listener, -1);
    close(listener);
    return NO_ERROR;
  }
  if (!Handle || !overlapped || !overlapped->hEvent) return ERROR_INVALID_PARAMETER;
  return notifyLater(Handle, overlapped);
}

BOOL CancelIPChangeNotify(LPOVERLAPPED notifyOverlapped) {
  std::unique_ptr<PendingNotification> notification;
  {
    std::lock_guard lock(pendingMutex);
    const auto found = pending().find(notifyOverlapped);
    if (found == pending().end()) return FALSE;
    // Taking the entry out under the lock makes a second cancellation return FALSE, and lets the
    // join below run without the lock.
    notification = std::move(found->second);
    pending().erase(found);
  }
  const char wake = 1;
  [[maybe_unused]] const ssize_t written = write(notification->wake[1], &wake, 1);
  // Only after the join is fired settled: the waiter may have seen a change just before the wake
  // byte came.
  notification->waiter.join();
  return notification->fired ? FALSE : TRUE;
}
