// The one exception kerbauth throws: the Kerberos library's code (or -1 for
// a failure of kerbauth's own) and a message of at most 1023 characters:
// the library's text for the code, a blank, and what was being done.
#pragma once

#include "common/Kerberos/kerbauth_export.h"

#include <krb5.h>

class KERBAUTH_API IKerberosException {
 public:
  virtual ~IKerberosException();
  virtual const char* Message() const = 0;
};

class KERBAUTH_API KerberosException : public IKerberosException {
 public:
  static constexpr int kNoCode = -1;
  static constexpr size_t kMessageSize = 1024;

  // Code -1 and the text itself (empty for null).
  explicit KerberosException(const char* text);
  // Code -1 and `format` with its "%s" replaced by `argument`.
  KerberosException(const char* format, const char* argument);
  // The library's text for `code` and a blank (nothing for 0), then `context`.
  KerberosException(krb5_error_code code, const char* context);
  // As above, the context being `format` with its "%s" replaced by `argument`.
  KerberosException(krb5_error_code code, const char* format, const char* argument);
  KerberosException(const KerberosException& other);
  KerberosException& operator=(const KerberosException& other);
  ~KerberosException() override;

  const char* Message() const override;
  // The code relative to the library's error table (6 for "client not
  // found"); -1 stays -1.
  int ErrorCode() const;
  // The library's code as it came.
  krb5_error_code Krb5_ErrorCode() const;
  void setErrorCode(krb5_error_code code);

 private:
  void getErrorMessage(krb5_error_code code);
  void append(const char* text);

  krb5_error_code code_ = kNoCode;
  char message_[kMessageSize] = {};
};
