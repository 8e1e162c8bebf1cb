// Where the tray client sends the addresses it opens for the user: the
// desktop's URL handler, behind an interface so that tests record them.
// Only absolute http and https addresses are opened; anything else is
// refused and logged.
#pragma once

#include <QUrl>

namespace velmora::client {

class IUrlOpener {
 public:
  virtual ~IUrlOpener() = default;
  virtual void open(const QUrl& url) = 0;
};

// The desktop's handler (QDesktopServices::openUrl).
class DesktopUrlOpener : public IUrlOpener {
 public:
  void open(const QUrl& url) override;
};

// True when the address may be handed to the handler.
bool isOpenableUrl(const QUrl& url);
// Opens an openable address; logs and drops any other.
void openVettedUrl(IUrlOpener& opener, const QUrl& url);

}  // namespace velmora::client
