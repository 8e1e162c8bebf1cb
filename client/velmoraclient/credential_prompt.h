// The credential prompt: credprompt.dll, bound by name for each prompt,
// asks the user for a user name and password in the system's credential
// dialog. The library keeps the password in a buffer of its own, which is
// wiped after every prompt; copies made here are wiped as soon as their use
// is over and never logged.
#pragma once

#include <windows.h>

#include <stdexcept>
#include <string>

class KerberosClient;

namespace velmora::client {

// The library could not be bound; the user has been told.
class CredentialPromptUnavailable : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class CCredentialPrompt {
 public:
  // Loads "credprompt.dll" and makes its buffer. When the library or one of
  // its exports is missing, shows the box that says so and throws.
  CCredentialPrompt();
  // Wipes the password and frees the buffer; the library stays loaded.
  ~CCredentialPrompt();
  CCredentialPrompt(const CCredentialPrompt&) = delete;
  CCredentialPrompt& operator=(const CCredentialPrompt&) = delete;

  // The library's result: 0 OK, and the pointers name the buffer's user
  // name and password (valid while this object lives); 1 cancelled; 2 an
  // error.
  int prompt(const std::u16string& caption, const std::u16string& message, LPWSTR* userName, LPWSTR* password);
  void erasePassword();

 private:
  using InitFunction = BYTE*(WINAPI*)();
  using PromptFunction = int(WINAPI*)(BYTE*, HWND, LPCWSTR, LPCWSTR, LPWSTR*, LPWSTR*);
  using BufferFunction = void(WINAPI*)(BYTE*);

  PromptFunction prompt_ = nullptr;
  BufferFunction erasePassword_ = nullptr;
  BufferFunction cleanup_ = nullptr;
  BYTE* buffer_ = nullptr;
};

// Overwrites the text's characters before it is let go.
void wipeText(std::u16string& text);
void wipeText(std::string& text);

// Results of promptAndAuthenticateKerberos.
enum KerberosPromptResult { kPromptAuthenticated = 0, kPromptRefused = 1, kPromptCancelled = 2 };

// Asks for a user name and password and gets a ticket with them, the two
// converted into the code page given. A prompt that cannot be shown
// (cancelled, failed, no library) counts as cancelled. A Kerberos error of
// the ticket request goes to the caller.
KerberosPromptResult promptAndAuthenticateKerberos(const std::u16string& caption, const std::u16string& body,
                                                   KerberosClient& client, UINT codePage);

// Asks for a user name and password; true when the user confirmed. The
// caller wipes the password when done with it.
bool promptPlainCredentials(const std::u16string& caption, const std::u16string& body, std::u16string& userName,
                            std::u16string& password);

}  // namespace velmora::client
