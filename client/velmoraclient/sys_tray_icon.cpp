/*
 * Keeps a list of icon entries and passes each change to the host as an add, modify or delete
 * notification. An entry has to be added before the other calls find it, and adding alone shows
 * nothing: the flags stay at zero until an icon is shown. Mouse events come back through the
 * handler registered in the constructor and end in two virtual methods that a derived class
 * overrides.
 */
#include "sys_tray_icon.h"

#include <algorithm>

namespace velmora::client {
namespace {

constexpr uint32_t kShownFlags = kTrayMessage | kTrayIcon | kTrayTip;

std::u16string cut(const std::u16string& text, size_t characters) { return text.substr(0, characters); }

}  // namespace

CSysTrayIcon::CSysTrayIcon(ITrayHost& host) : host_(host) {
  host_.setMouseHandler([this](uint32_t id, TrayMouse event, int x, int y) { onTrayNotify(id, event, x, y); });
}

// The loop ends even when the host refuses a deletion, because removeIcon drops the entry either
// way. The handler is cleared last since it captures this.
CSysTrayIcon::~CSysTrayIcon() {
  while (!entries_.empty()) removeIcon(entries_.front().id);
  host_.setMouseHandler({});
}

TrayIconEntry* CSysTrayIcon::find(uint32_t id) {
  const auto found = std::find_if(entries_.begin(), entries_.end(), [id](const auto& e) { return e.id == id; });
  return found == entries_.end() ? nullptr : &*found;
}

bool CSysTrayIcon::addIcon(const QIcon& icon, uint32_t id, const std::u16string& tooltip) {
  if (icon.isNull() || find(id)) return false;
  TrayIconEntry entry;
  entry.id = id;
  entry.icon = icon;
  entry.tip = cut(tooltip, kTipCharacters);
  entries_.push_back(std::move(entry));
  return true;
}

bool CSysTrayIcon::showIcon(uint32_t id) {
  TrayIconEntry* entry = find(id);
  if (!entry) return false;
  // Nonzero flags mean the shell already has the icon, so it gets a modify; after hideIcon the
  // flags are zero and the next call adds it again.
  const bool shown = entry->flags != 0;
  entry->flags = kShownFlags;
  return host_.notify(shown ? TrayNotify::kModify : TrayNotify::kAdd, *entry);
}

bool CSysTrayIcon::hideIcon(uint32_t id) {
  TrayIconEntry* entry = find(id);
  if (!entry) return false;
  entry->flags = 0;
  return host_.notify(TrayNotify::kDelete, *entry);
}

bool CSysTrayIcon::removeIcon(uint32_t id) {
  TrayIconEntry* entry = find(id);
  if (!entry) return false;
  entry->flags = 0;
  const bool deleted = host_.notify(TrayNotify::kDelete, *entry);
  // Erased only after the notification, which still reads the entry.
  entries_.remove_if([id](const TrayIconEntry& e) { return e.id == id; });
  return deleted;
}

bool CSysTrayIcon::setTooltip(uint32_t id, const std::u16string& text) {
  TrayIconEntry* entry = find(id);
  if (!entry) return false;
  entry->tip = cut(text, kTipCharacters);
  entry->flags |= kTrayTip;
  return host_.notify(TrayNotify::kModify, *entry);
}

bool CSysTrayIcon::showBalloon(uint32_t id, const std::u16string& caption, const std::u16string& text,
                               uint32_t infoType, uint32_t timeoutSeconds) {
  TrayIconEntry* entry = find(id);
  if (!entry) return false;
  entry->flags |= kTrayInfo;
  entry->infoType = infoType >= kInfoInformation && infoType <= kInfoError ? infoType : kInfoNone;
  entry->timeoutMilliseconds = timeoutSeconds * 1000;
  entry->infoTitle = cut(caption, kBalloonTitleCharacters);
  entry->info = cut(text, kBalloonTextCharacters);
  const bool shown = host_.notify(TrayNotify::kModify, *entry);
  // With the flag left set, the next tooltip change would send the balloon again.
  entry->flags &= ~kTrayInfo;
  return shown;
}

void CSysTrayIcon::onTrayNotify(uint32_t id, TrayMouse event, int x, int y) {
  if (event == TrayMouse::kLeftDoubleClick) onIconAction(id, x, y);
  if (event == TrayMouse::kRightButton) onRightButton(id, x, y);
}

void CSysTrayIcon::onRightButton(uint32_t, int, int) {}

void CSysTrayIcon::onIconAction(uint32_t, int, int) {}

}  // namespace velmora::client
