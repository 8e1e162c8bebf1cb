// A notification area for tests: it keeps the icons as the shell would and
// records every call, and lets the test click the icons and restart the
// host.
#pragma once

#include <map>
#include <optional>
#include <mutex>
#include <vector>

#include "client/velmoraclient/tray_host.h"

namespace traytest {

using velmora::client::TrayIconEntry;
using velmora::client::TrayMouse;
using velmora::client::TrayNotify;

class RecordingTrayHost : public velmora::client::ITrayHost {
 public:
  struct Call {
    TrayNotify action;
    TrayIconEntry entry;
  };

  bool notify(TrayNotify action, const TrayIconEntry& entry) override {
    std::lock_guard lock(mutex_);
    calls_.push_back({action, entry});
    const bool known = icons_.count(entry.id) != 0;
    if (action == TrayNotify::kAdd) {
      if (known) return false;
      icons_[entry.id] = entry;
      return true;
    }
    if (!known) return false;
    if (action == TrayNotify::kDelete)
      icons_.erase(entry.id);
    else
      icons_[entry.id] = entry;
    return true;
  }
  void setMouseHandler(MouseHandler handler) override { mouse_ = std::move(handler); }
  void setRestartHandler(std::function<void()> handler) override { restart_ = std::move(handler); }

  // GUI thread, as the host's events come.
  void click(uint32_t id, TrayMouse event, int x = 40, int y = 30) {
    if (mouse_) mouse_(id, event, x, y);
  }
  // The host lost its icons and says so.
  void restart() {
    {
      std::lock_guard lock(mutex_);
      icons_.clear();
    }
    if (restart_) restart_();
  }

  std::vector<Call> calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  // The balloons asked for, in order.
  std::vector<TrayIconEntry> balloons() const {
    std::lock_guard lock(mutex_);
    std::vector<TrayIconEntry> shown;
    for (const Call& call : calls_)
      if (call.action == TrayNotify::kModify && (call.entry.flags & velmora::client::kTrayInfo))
        shown.push_back(call.entry);
    return shown;
  }
  std::optional<TrayIconEntry> icon(uint32_t id) const {
    std::lock_guard lock(mutex_);
    const auto found = icons_.find(id);
    if (found == icons_.end()) return std::nullopt;
    return found->second;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Call> calls_;
  std::map<uint32_t, TrayIconEntry> icons_;
  MouseHandler mouse_;
  std::function<void()> restart_;
};

}  // namespace traytest
