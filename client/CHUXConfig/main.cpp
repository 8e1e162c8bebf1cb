// velmoraconfig.exe: see config_helper.h. It shows and logs nothing; its
// exit code is its whole answer.
#include <processenv.h>

#include <exception>

#include "client/CHUXConfig/config_helper.h"

int main() {
  try {
    return runConfigHelper(GetCommandLineW());
  } catch (const std::exception&) {
    return 1;
  }
}
