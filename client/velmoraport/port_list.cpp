/*
 * Holds the ports as a linked list that owns its entries, mirrors them as registry keys and
 * reports them to the spooler. New ports go in at the head, and the blank entry made by the
 * constructor stays last, so a walk over the ports ends at the entry whose next is null. enumPorts
 * walks twice, first to add up sizes and then to pack, and relies on the list not changing in
 * between.
 */
#include "port_list.h"

#include <cstring>

#include "common/registry_helpers.h"
#include "common/string_helpers.h"

namespace velmoraport {
namespace {

constexpr DWORD kPortInfo1Size = sizeof(PORT_INFO_1W);
constexpr DWORD kPortInfo2Size = sizeof(PORT_INFO_2W);
static_assert(kPortInfo1Size == 8 && kPortInfo2Size == 32, "x64 layout");

std::u16string portsKey(const std::u16string& root) { return root + u"\\Ports"; }

DWORD textBytes(const std::u16string& text) { return static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)); }

// Copies the text with its NUL just below *end and moves *end down to it.
LPWSTR packString(const std::u16string& text, LPBYTE* end) {
  *end -= textBytes(text);
  std::memcpy(*end, text.c_str(), textBytes(text));
  return reinterpret_cast<LPWSTR>(*end);
}

}  // namespace

CPortList::CPortList(const WCHAR* monitorName, const WCHAR* description)
    : head_(std::make_unique<PortEntry>()),
      description_(description ? description : u""),
      monitorName_(monitorName ? monitorName : u"") {}

CPortList::~CPortList() {
  // Unlink iteratively, so that a long list does not recurse.
  while (head_) head_ = std::move(head_->next);
}

// Moves the head on one entry at a time and stops at the sentinel, which has to survive for the
// other members to work.
void CPortList::clear() {
  while (head_->next) head_ = std::move(head_->next);
}

// Visits the newest port first and leaves out the sentinel. The visitor must not unlink its entry,
// since the step to the next one reads it afterwards.
template <typename Visit>
void CPortList::forEachPort(Visit visit) const {
  for (PortEntry* entry = head_.get(); entry->next; entry = entry->next.get()) visit(*entry);
}

// Does not look for duplicates: of two ports with one name, findPort and deletePort take the one
// added last.
BOOL CPortList::addPort(const std::u16string& name) {
  auto entry = std::make_unique<PortEntry>();
  entry->portName = name;
  entry->next = std::move(head_);
  head_ = std::move(entry);
  return TRUE;
}

PortEntry* CPortList::findPort(const std::u16string& name) const {
  PortEntry* found = nullptr;
  forEachPort([&](PortEntry& entry) {
    if (!found && compareNoCase(entry.portName.c_str(), name.c_str()) == 0) found = &entry;
  });
  return found;
}

BOOL CPortList::deletePort(const std::u16string& name, const std::u16string& registryRoot) {
  // link is the pointer that owns the entry, so the first entry and a later one are unlinked the
  // same way.
  for (std::unique_ptr<PortEntry>* link = &head_; (*link)->next; link = &(*link)->next) {
    if (compareNoCase((*link)->portName.c_str(), name.c_str()) != 0) continue;
    *link = std::move((*link)->next);
    // The port leaves the list even when its key cannot go: the list is what
    // the spooler sees now.
    static_cast<void>(regDeleteKey(HKEY_LOCAL_MACHINE, portsKey(registryRoot) + u"\\" + name));
    return TRUE;
  }
  return FALSE;
}

// Compares addresses, so another port of the same name stays.
void CPortList::removeEntry(const PortEntry* entry) {
  for (std::unique_ptr<PortEntry>* link = &head_; (*link)->next; link = &(*link)->next)
    if (link->get() == entry) {
      *link = std::move((*link)->next);
      return;
    }
}

// Adds to whatever the list holds, so loading again without clear would double the ports.
void CPortList::loadPorts(const std::u16string& registryRoot) {
  addPort(kBuiltInPortName);
  ScopedKey ports;
  if (regOpenKey(HKEY_LOCAL_MACHINE, portsKey(registryRoot), 0, KEY_ENUMERATE_SUB_KEYS, ports.receive()) !=
      ERROR_SUCCESS)
    return;
  for (DWORD index = 0;; ++index) {
    WCHAR name[256];
    // Goes in as the buffer size with the NUL and comes back as the name's length without it, so
    // it is set afresh for each key.
    DWORD length = 256;
    if (RegEnumKeyExW(ports.get(), index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    addPort(std::u16string(name, length));
  }
}

BOOL CPortList::savePorts(const std::u16string& registryRoot) const {
  // The monitor's own key must exist already; without it no port key is made.
  if (ScopedKey root; regOpenKey(HKEY_LOCAL_MACHINE, registryRoot, 0, KEY_CREATE_SUB_KEY, root.receive()) !=
                     ERROR_SUCCESS)
    return FALSE;
  BOOL allMade = TRUE;
  forEachPort([&](const PortEntry& entry) {
    if (entry.portName == kBuiltInPortName) return;
    ScopedKey key;
    if (regCreateKey(HKEY_LOCAL_MACHINE, portsKey(registryRoot) + u"\\" + entry.portName, KEY_ALL_ACCESS,
                     key.receive()) != ERROR_SUCCESS)
      allMade = FALSE;
  });
  return allMade;
}

// For the port "Velmora", level 1 takes 16 bytes of text plus 8, so 24; level 2 takes 16 + 26 + 16
// plus 32, so 90.
DWORD CPortList::portInfoSize(const PortEntry& entry, DWORD level) const {
  switch (level) {
    case 1:
      return textBytes(entry.portName) + kPortInfo1Size;
    case 2:
      return textBytes(monitorName_) + textBytes(description_) + textBytes(entry.portName) + kPortInfo2Size;
    default:
      return 0;
  }
}

void CPortList::packPortInfo(const PortEntry& entry, DWORD level, LPBYTE structure, LPBYTE* end) const {
  if (level == 1) {
    PORT_INFO_1W info{};
    info.pName = packString(entry.portName, end);
    std::memcpy(structure, &info, sizeof info);
    return;
  }
  PORT_INFO_2W info{};
  info.pMonitorName = packString(monitorName_, end);
  info.pDescription = packString(description_, end);
  info.pPortName = packString(entry.portName, end);
  info.fPortType = 0;
  info.Reserved = 0;
  std::memcpy(structure, &info, sizeof info);
}

BOOL CPortList::enumPorts(DWORD level, LPBYTE buffer, DWORD bufferSize, LPDWORD needed, LPDWORD returned) const {
  DWORD total = 0;
  forEachPort([&](const PortEntry& entry) { total += portInfoSize(entry, level); });
  *needed = total;
  if (bufferSize < total) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  *returned = 0;
  // An unknown level has size 0, so it passes the buffer test above and is turned away here with
  // *needed at 0.
  if (level != 1 && level != 2) {
    SetLastError(ERROR_INVALID_LEVEL);
    return FALSE;
  }
  const DWORD structureSize = level == 1 ? kPortInfo1Size : kPortInfo2Size;
  LPBYTE structure = buffer;
  // Structures grow up and strings grow down; as the buffer holds at least the total, they cannot
  // meet.
  LPBYTE end = buffer + bufferSize;
  forEachPort([&](const PortEntry& entry) {
    packPortInfo(entry, level, structure, &end);
    structure += structureSize;
    ++*returned;
  });
  return TRUE;
}

}  // namespace velmoraport
