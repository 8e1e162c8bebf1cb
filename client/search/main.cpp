// VelmoraSearch: finds printers on the print server and installs or removes
// them through the client service.
#include <QApplication>

#include <windows.h>

#include "client/search/search_app.h"

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  velmora::search::CHUXSearchToolApp app;
  app.initInstance(GetCommandLineW());
  return 0;
}
