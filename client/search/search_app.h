// CHUXSearchToolApp: the process of the search tool. It runs once per user
// and logon session (a later start brings the running one to the front and
// ends), checks that the user's registry can be written, chooses the
// user-interface language, shows every error message in turn for
// "-showerrors", and runs the search dialog until it closes.
#pragma once

#include <windows.h>

#include <string>

#include "client/velmoraclient/ui_language.h"

namespace velmora::search {

// The command line after the program's name and the blanks that follow it
// is exactly "-showerrors".
bool asksForErrorMessages(const std::u16string& commandLine);

// The message of the string with its error code, in a box without owner.
void showErrorWithCode(UINT messageId);
// Every message of the test mode, in order, each waiting for the user.
void showAllErrorMessages();

// False (after telling the user) when the user's key cannot be opened for
// writing; start-up goes on either way.
bool checkUserRegistryWritable();

class CHUXSearchToolApp {
 public:
  // Returns once the dialog has closed, or at once when another instance
  // runs.
  void initInstance(const std::u16string& commandLine);

 private:
  client::CUiLanguage language_;
};

}  // namespace velmora::search
