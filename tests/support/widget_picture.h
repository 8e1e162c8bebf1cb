// Saves a picture of a widget for a person to look at (the screenshot
// programs under Xvfb); never compared by a test.
#pragma once

#include <QPixmap>
#include <QString>
#include <QTest>
#include <QWidget>

#include <cstdio>

namespace testsupport {

// Shows the widget, lets it paint and writes `folder/name`; says on stdout
// what it wrote. True when the file was written.
inline bool saveWidgetPicture(QWidget& widget, const QString& folder, const char* name) {
  widget.show();
  if (!QTest::qWaitForWindowExposed(&widget)) std::printf("not exposed: %s\n", name);
  QTest::qWait(200);  // the first paint after exposure; a picture, not a test
  const QString file = folder + "/" + name;
  const bool saved = widget.grab().save(file);
  std::printf("%s %s\n", saved ? "wrote" : "could not write", file.toLocal8Bit().constData());
  return saved;
}

}  // namespace testsupport
