#include "common/Kerberos/kerberos_exception.h"


#include <cstring>
#include <string>

namespace {

// The library's error table starts here; protocol errors are this base plus
// their RFC 4120 number.
constexpr krb5_error_code kErrorTableBase = -1765328384;

// `format` with its first "%s" replaced by `argument`. No printf: the texts
// are ours, the arguments (user and host names) are not.
std::string substitute(const char* format, const char* argument) {
  std::string text = format ? format : "";
  const size_t at = text.find("%s");
  if (at != std::string::npos) text.replace(at, 2, argument ? argument : "");
  return text;
}

// The library registers its error tables when it first makes a context; an
// exception may come before any.
void loadErrorTables() {
  static const bool loaded = [] {
    krb5_context context = nullptr;
    if (krb5_init_context(&context) == 0) krb5_free_context(context);
    return true;
  }();
  (void)loaded;
}

}  // namespace

IKerberosException::~IKerberosException() = default;

KerberosException::KerberosException(const char* text) { append(text); }

KerberosException::KerberosException(const char* format, const char* argument) {
  append(substitute(format, argument).c_str());
}

KerberosException::KerberosException(krb5_error_code code, const char* context) : code_(code) {
  getErrorMessage(code);
  append(context);
}

KerberosException::KerberosException(krb5_error_code code, const char* format, const char* argument)
    : code_(code) {
  getErrorMessage(code);
  append(substitute(format, argument).c_str());
}

KerberosException::KerberosException(const KerberosException& other) : IKerberosException(other), code_(other.code_) {
  std::memcpy(message_, other.message_, sizeof message_);
}

KerberosException& KerberosException::operator=(const KerberosException& other) {
  code_ = other.code_;
  std::memmove(message_, other.message_, sizeof message_);
  return *this;
}

KerberosException::~KerberosException() = default;

const char* KerberosException::Message() const { return message_; }

int KerberosException::ErrorCode() const { return code_ == kNoCode ? kNoCode : code_ - kErrorTableBase; }

krb5_error_code KerberosException::Krb5_ErrorCode() const { return code_; }

void KerberosException::setErrorCode(krb5_error_code code) { code_ = code; }

void KerberosException::getErrorMessage(krb5_error_code code) {
  message_[0] = '\0';
  if (code == 0) return;
  // The library's table text for the code; without a context it has no
  // details of a particular call to add.
  loadErrorTables();
  const char* text = krb5_get_error_message(nullptr, code);
  append(text);
  append(" ");
  krb5_free_error_message(nullptr, text);
}

// Appends what fits; the message is for people, so a long one is cut.
void KerberosException::append(const char* text) {
  if (!text) return;
  const size_t used = std::strlen(message_);
  const size_t room = sizeof message_ - 1 - used;
  const size_t length = std::min(std::strlen(text), room);
  std::memcpy(message_ + used, text, length);
  message_[used + length] = '\0';
}
