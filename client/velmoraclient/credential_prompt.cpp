/*
 * Asks for a user name and password through a library loaded at run time, then either tries them
 * with Kerberos or returns them to the caller. Each prompt makes its own CCredentialPrompt, which
 * holds the library's buffer from construction to destruction. Both prompt functions copy the two
 * texts first and have the library erase its password afterwards. If the library cannot be used,
 * the constructor throws, and both functions report that as a cancelled prompt.
 */
#include "credential_prompt.h"

#include <vector>

#include "common/Kerberos/kerberos_client.h"
#include "resource_ids.h"
#include "resource_strings.h"

namespace velmora::client {
namespace {

constexpr char16_t kLibraryName[] = u"credprompt.dll";
constexpr char16_t kExportMissing[] = u"VelmoraClient - credprompt dll error";
// The narrow user name and password handed to the Kerberos library.
constexpr int kNarrowBufferSize = 1024;

template <typename Function>
Function exportOf(HMODULE library, const char* name) {
  // The step through a plain function pointer keeps compilers from warning about the mismatched
  // types. A missing export stays null, which the constructor tests for.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

[[noreturn]] void refuse(const std::u16string& text, const char* why) {
  MessageBoxW(nullptr, text.c_str(), loadResourceString(ids::kStringProductName).c_str(), MB_OK);
  throw CredentialPromptUnavailable(why);
}

// The text in the code page, in a buffer that is wiped when it goes.
class NarrowSecret {
 public:
  NarrowSecret(const char16_t* text, UINT codePage) {
    // The text must end in a null, as -1 has the call measure it. The 1024 bytes include the
    // terminator: 1023 ASCII letters fit, while one more makes the call fail and leaves an empty
    // text, not a shortened one.
    if (WideCharToMultiByte(codePage, 0, text, -1, bytes_.data(), kNarrowBufferSize, nullptr, nullptr) == 0)
      bytes_[0] = '\0';
    bytes_.back() = '\0';
  }
  ~NarrowSecret() { SecureZeroMemory(bytes_.data(), bytes_.size()); }
  NarrowSecret(const NarrowSecret&) = delete;
  NarrowSecret& operator=(const NarrowSecret&) = delete;
  const char* c_str() const { return bytes_.data(); }

 private:
  std::vector<char> bytes_ = std::vector<char>(kNarrowBufferSize);
};

}  // namespace

CCredentialPrompt::CCredentialPrompt() {
  // Never freed: a library once loaded stays for the process.
  const HMODULE library = LoadLibraryW(kLibraryName);
  if (!library) refuse(loadResourceString(ids::kStringCredPromptMissing), "credprompt.dll not loaded");
  const auto init = exportOf<InitFunction>(library, "init");
  prompt_ = exportOf<PromptFunction>(library, "credprompt");
  erasePassword_ = exportOf<BufferFunction>(library, "SecureErasePassword");
  cleanup_ = exportOf<BufferFunction>(library, "cleanup");
  // Tested before init makes a buffer, so the destructor can call its two functions without a
  // check. It does not run when this constructor throws.
  if (!init || !prompt_ || !erasePassword_ || !cleanup_) refuse(kExportMissing, "credprompt.dll lacks an export");
  buffer_ = init();
  if (!buffer_) throw CredentialPromptUnavailable("credprompt.dll has no buffer");
}

CCredentialPrompt::~CCredentialPrompt() {
  // Covers the paths that never reached erasePassword, such as a cancelled prompt.
  erasePassword_(buffer_);
  cleanup_(buffer_);
}

int CCredentialPrompt::prompt(const std::u16string& caption, const std::u16string& message, LPWSTR* userName,
                              LPWSTR* password) {
  return prompt_(buffer_, nullptr, caption.c_str(), message.c_str(), userName, password);
}

void CCredentialPrompt::erasePassword() { erasePassword_(buffer_); }

void wipeText(std::u16string& text) {
  // clear() alone would only set the length to zero and leave the characters in memory.
  SecureZeroMemory(text.data(), text.size() * sizeof(char16_t));
  text.clear();
}

void wipeText(std::string& text) {
  SecureZeroMemory(text.data(), text.size());
  text.clear();
}

KerberosPromptResult promptAndAuthenticateKerberos(const std::u16string& caption, const std::u16string& body,
                                                   KerberosClient& client, UINT codePage) {
  try {
    CCredentialPrompt credentials;
    LPWSTR userName = nullptr;
    LPWSTR password = nullptr;
    if (credentials.prompt(caption, body, &userName, &password) != 0) return kPromptCancelled;
    // Both copies must exist before erasePassword below.
    const NarrowSecret narrowUser(userName, codePage);
    const NarrowSecret narrowPassword(password, codePage);
    // The library's copy goes at once; the narrow copy with this scope, also
    // when the Kerberos library throws.
    credentials.erasePassword();
    return client.authenticate(narrowUser.c_str(), narrowPassword.c_str()) ? kPromptAuthenticated : kPromptRefused;
  } catch (const CredentialPromptUnavailable&) {
    return kPromptCancelled;
  }
}

bool promptPlainCredentials(const std::u16string& caption, const std::u16string& body, std::u16string& userName,
                            std::u16string& password) {
  try {
    CCredentialPrompt credentials;
    LPWSTR user = nullptr;
    LPWSTR secret = nullptr;
    if (credentials.prompt(caption, body, &user, &secret) != 0) return false;
    userName = user;
    // The caller now holds the password in plain text and has to clear it, for which wipeText is
    // there.
    password = secret;
    credentials.erasePassword();
    return true;
  } catch (const CredentialPromptUnavailable&) {
    return false;
  }
}

}  // namespace velmora::client
