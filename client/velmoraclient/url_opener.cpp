/*
 * Puts a check in front of the opener; the check sits in openVettedUrl, so a direct call of open
 * bypasses it.
 */
#include "url_opener.h"

#include <QDesktopServices>
#include <QtDebug>

namespace velmora::client {

void DesktopUrlOpener::open(const QUrl& url) { QDesktopServices::openUrl(url); }

bool isOpenableUrl(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  // The scheme alone is not enough: "http:page.html" names no host and is refused.
  return url.isValid() && !url.isRelative() && !url.host().isEmpty() && (scheme == "http" || scheme == "https");
}

void openVettedUrl(IUrlOpener& opener, const QUrl& url) {
  if (!isOpenableUrl(url)) {
    qWarning().noquote() << "refused to open" << url.toString() << "(only http and https addresses are opened)";
    return;
  }
  opener.open(url);
}

}  // namespace velmora::client
