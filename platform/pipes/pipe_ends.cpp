/*
 * Implements the server and client ends of a pipe over PipeConnection. PipeEnd checks rights and
 * read mode, then forwards to whatever connection() gives: fixed for a client, changing for a
 * server instance. An instance is created listening, trades its listener for a connection in
 * connect, drops that in disconnect and can then connect again. stateMutex_ guards the listener,
 * the connection and closed_. Where locks nest, connectMutex_ comes first, then stateMutex_, then
 * the namespace lock.
 */
#include "pipe_ends.h"

#include <errhandlingapi.h>
#include <namedpipeapi.h>
#include <platform/pipe_identity.h>
#include <platform/security_descriptor.h>
#include <winerror.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>

namespace platform::pipes {
namespace {

// Shared by all instances in the process and atomic because connect may read it on any thread.
// While null, every client is admitted.
std::atomic<PipeClientCheck> clientCheck{nullptr};

bool fail(DWORD error) {
  SetLastError(error);
  return false;
}

}  // namespace

PipeEnd::PipeEnd(bool messageType, DWORD readMode, bool mayRead, bool mayWrite)
    : messageType_(messageType), readMode_(readMode), mayRead_(mayRead), mayWrite_(mayWrite) {}

bool PipeEnd::read(void* buffer, DWORD size, DWORD* got) {
  *got = 0;
  if (!mayRead_) return fail(ERROR_ACCESS_DENIED);
  // This shared_ptr keeps the connection alive until the read returns, even if another thread
  // disconnects the instance meanwhile.
  auto link = connection();
  if (!link) return false;
  DWORD mode;
  {
    // Only the copy is made under the lock. The read may block, and setReadMode must not have to
    // wait for it.
    std::lock_guard lock(modeMutex_);
    mode = readMode_;
  }
  return link->read(buffer, size, got, (mode & PIPE_READMODE_MESSAGE) != 0);
}

bool PipeEnd::write(const void* data, DWORD size, DWORD* written) {
  *written = 0;
  if (!mayWrite_) return fail(ERROR_ACCESS_DENIED);
  auto link = connection();
  return link && link->write(data, size, written);
}

bool PipeEnd::flush() {
  auto link = connection();
  return link && link->flush();
}

bool PipeEnd::setReadMode(DWORD mode) {
  // Byte read mode is the value 0, so it passes every check on either type of pipe.
  if (mode & ~(PIPE_READMODE_MESSAGE | PIPE_NOWAIT)) return fail(ERROR_INVALID_PARAMETER);
  if (mode & PIPE_NOWAIT) return fail(ERROR_NOT_SUPPORTED);
  if ((mode & PIPE_READMODE_MESSAGE) && !messageType_) return fail(ERROR_INVALID_PARAMETER);
  std::lock_guard lock(modeMutex_);
  readMode_ = mode;
  return true;
}

bool PipeEnd::peerCredentials(PeerCredentials* out) {
  auto link = connection();
  if (!link) return false;
  *out = link->peer();
  return true;
}

// True with an empty optional means a connected client is taken as its own user; false means there
// is no connection.
bool PipeEnd::presentedIdentity(std::optional<Identity>* out) {
  auto link = connection();
  if (!link) return false;
  *out = link->presentedIdentity();
  return true;
}

// --- Server instances ---

HANDLE PipeInstance::create(std::u16string_view name, const PipeSettings& settings, DWORD readMode,
                            bool firstInstance, const void* securityDescriptor) {
  auto ns = PipeNamespace::open(name, true);
  if (!ns) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Held from the count to the new record, so two servers cannot both take the last free place.
  PipeNamespace::Lock lock(*ns);
  const auto live = ns->liveInstances(lock);
  if (!live.empty()) {
    // The first instance fixes the pipe's kind for every later one.
    const auto& existing = live.front().settings;
    // The default timeout is not compared, so instances of one pipe may differ in it.
    if (firstInstance || existing.access != settings.access || existing.messageType != settings.messageType ||
        existing.maxInstances != settings.maxInstances) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    // With a limit of 2 and two live instances the third is refused; the unlimited value skips the
    // count.
    if (settings.maxInstances != PIPE_UNLIMITED_INSTANCES && live.size() >= settings.maxInstances) {
      SetLastError(ERROR_PIPE_BUSY);
      return INVALID_HANDLE_VALUE;
    }
  }
  std::string id = newInstanceId();
  UniqueFd record = ns->addInstance(lock, id, settings);
  UniqueFd listener = record ? ns->listen(lock, id, settings.messageType) : UniqueFd();
  if (!listener) {
    // Without this the record would go on counting as an instance that nobody can reach.
    if (record) ns->removeInstance(lock, id);
    SetLastError(ERROR_NO_SYSTEM_RESOURCES);
    return INVALID_HANDLE_VALUE;
  }
  std::shared_ptr<PipeInstance> instance(new PipeInstance(ns, std::move(id), settings, readMode, std::move(record),
                                                          std::move(listener), securityDescriptor));
  SetLastError(ERROR_SUCCESS);
  return insertHandle(std::move(instance));
}

namespace {

// A self-relative copy of a descriptor in either layout; an unreadable one
// admits nobody rather than everybody.
std::vector<BYTE> copyOfDescriptor(const void* descriptor) {
  // No descriptor gives empty bytes, which admitted passes to the check as null; that differs from
  // an unreadable one.
  if (!descriptor) return {};
  auto parsed = readSecurityDescriptor(descriptor);
  if (!parsed) {
    SecurityDescriptor nobody;
    // An empty access list grants nothing, while a missing one would grant everything.
    nobody.dacl = std::vector<Ace>{};
    return selfRelativeBytes(nobody);
  }
  return selfRelativeBytes(*parsed);
}

}  // namespace

PipeInstance::PipeInstance(std::shared_ptr<PipeNamespace> ns, std::string id, const PipeSettings& settings,
                           DWORD readMode, UniqueFd record, UniqueFd listener, const void* securityDescriptor)
    : PipeEnd(settings.messageType, readMode, (settings.access & PIPE_ACCESS_INBOUND) != 0,
              (settings.access & PIPE_ACCESS_OUTBOUND) != 0),
      ns_(std::move(ns)),
      id_(std::move(id)),
      securityDescriptor_(copyOfDescriptor(securityDescriptor)),
      record_(std::move(record)),
      listener_(std::move(listener)) {}

PipeInstance::~PipeInstance() {
  // The peer sees the end of the connection before the instance gives up its place in the
  // namespace.
  if (connection_) connection_->shutdown();
  PipeNamespace::Lock lock(*ns_);
  if (listener_) ns_->stopListening(lock, id_);
  ns_->removeInstance(lock, id_);
}

// Makes sure there is a listener, accepts without holding stateMutex_, then swaps the listener for
// the connection. connectMutex_ admits one caller at a time, so no other connect can close the raw
// descriptor used in accept.
bool PipeInstance::connect() {
  std::lock_guard connecting(connectMutex_);
  int listener;
  {
    std::lock_guard state(stateMutex_);
    if (closed_) return fail(ERROR_BROKEN_PIPE);
    if (connection_) return fail(ERROR_PIPE_CONNECTED);
    // Empty after an earlier client was served and disconnected; a new instance has its listener
    // from create.
    if (!listener_) {
      PipeNamespace::Lock lock(*ns_);
      listener_ = ns_->listen(lock, id_, messageType_);
      if (!listener_) return fail(ERROR_NO_SYSTEM_RESOURCES);
    }
    listener = listener_.get();
  }
  // A zero timeout only asks whether a client is already queued. It is accepted below all the
  // same, but the call then returns false with ERROR_PIPE_CONNECTED.
  pollfd waiting = {listener, POLLIN, 0};
  const bool alreadyThere = ::poll(&waiting, 1, 0) == 1;
  for (;;) {
    UniqueFd socket(::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC));
    if (!socket) {
      // ECONNABORTED means the client left before it was accepted, so the next one is awaited.
      if (errno == EINTR || errno == ECONNABORTED) continue;
      std::lock_guard state(stateMutex_);
      // lastHandleClosed shuts the listener down, which makes accept fail; closed_ tells that case
      // from others.
      return fail(closed_ ? ERROR_BROKEN_PIPE : ERROR_PIPE_NOT_CONNECTED);
    }
    auto link = std::make_shared<PipeConnection>(std::move(socket), messageType_);
    // May wait for the client, so it runs without stateMutex_. It must come before admitted, which
    // judges the presented user.
    link->receivePresentedIdentity();
    const bool admit = admitted(*link);
    std::lock_guard state(stateMutex_);
    PipeNamespace::Lock lock(*ns_);
    ns_->stopListening(lock, id_);
    listener_.reset();
    if (admit) {
      connection_ = std::move(link);
      // The last handle may have closed after the accept, when lastHandleClosed had no connection
      // to end yet.
      if (closed_) connection_->shutdown();
      break;
    }
    // The refused client's connection ends here; the claimed socket is gone,
    // so the instance listens afresh for the next client.
    if (closed_) return fail(ERROR_BROKEN_PIPE);
    listener_ = ns_->listen(lock, id_, messageType_);
    if (!listener_) return fail(ERROR_NO_SYSTEM_RESOURCES);
    listener = listener_.get();
  }
  if (alreadyThere) return fail(ERROR_PIPE_CONNECTED);
  SetLastError(ERROR_SUCCESS);
  return true;
}

bool PipeInstance::admitted(const PipeConnection& client) const {
  // Where the instance's security descriptor is held against the client.
  const PipeClientCheck check = clientCheck.load();
  return !check || check(securityDescriptor_.empty() ? nullptr : securityDescriptor_.data(), client.presentedCredentials());
}

// Shuts down before letting go, so threads still reading or writing through their own reference
// wake up. No listener is opened here, so clients cannot come in until connect runs again.
bool PipeInstance::disconnect() {
  std::lock_guard state(stateMutex_);
  if (!connection_) return fail(listener_ ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED);
  connection_->shutdown();
  connection_.reset();
  return true;
}

// Leaves connectMutex_ alone, because a blocked connect holds it and is what has to be woken.
void PipeInstance::lastHandleClosed() {
  std::lock_guard state(stateMutex_);
  closed_ = true;
  if (listener_) ::shutdown(listener_.get(), SHUT_RDWR);
  if (connection_) connection_->shutdown();
}

std::shared_ptr<PipeConnection> PipeInstance::connection() {
  std::lock_guard state(stateMutex_);
  // The error tells an instance still waiting for a client from one that was disconnected.
  if (!connection_) SetLastError(listener_ ? ERROR_PIPE_LISTENING : ERROR_PIPE_NOT_CONNECTED);
  return connection_;
}

// --- Client ends ---

PipeClient::PipeClient(std::shared_ptr<PipeConnection> connection, bool messageType, bool mayRead, bool mayWrite)
    : PipeEnd(messageType, PIPE_READMODE_BYTE, mayRead, mayWrite), connection_(std::move(connection)) {}

// Ends the connection with the client object, so a server blocked in a read gets
// ERROR_BROKEN_PIPE.
PipeClient::~PipeClient() { connection_->shutdown(); }

}  // namespace platform::pipes

// Takes effect for clients judged after the call; connections already admitted are not checked
// again.
void platform::setPipeClientCheck(PipeClientCheck check) { platform::pipes::clientCheck.store(check); }
