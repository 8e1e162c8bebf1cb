/*
 * Asks WMI, through COM, for the operating system's last boot time. getLastBootUpTime starts COM
 * on the thread, settles the security settings, runs queryLastBootUpTime and shuts COM down again.
 * The query is a function of its own so that its interface pointers are released before
 * CoUninitialize.
 */
#include "common/boot_time.h"

#include "common/string_helpers.h"

#include <windows.h>

#include <objbase.h>
#include <wbemcli.h>

namespace {

// A COM interface pointer released when it goes.
template <typename T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() {
    if (p_) p_->Release();
  }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  // Hands out the raw slot without releasing what it holds, so fill each ComRef once only.
  T** receive() { return &p_; }
  void** receiveVoid() { return reinterpret_cast<void**>(&p_); }

 private:
  T* p_ = nullptr;
};

// Owns a BSTR, whose length prefix WMI's methods expect; a plain literal has none.
class Bstr {
 public:
  explicit Bstr(const char16_t* text) : text_(SysAllocString(text)) {}
  ~Bstr() { SysFreeString(text_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  operator BSTR() const { return text_; }

 private:
  BSTR text_;
};

// Authentication settings belong to each proxy, so the services pointer and the enumerator both
// pass through here before use.
HRESULT impersonatingBlanket(IUnknown* proxy) {
  return CoSetProxyBlanket(proxy, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                           RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
}

// The query itself, once COM is up on the thread.
std::string queryLastBootUpTime() {
  ComRef<IWbemLocator> locator;
  if (FAILED(CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                              IID_IWbemLocator, locator.receiveVoid())))
    return {};
  ComRef<IWbemServices> services;
  const Bstr space(u"root\\cimv2");
  if (FAILED(locator->ConnectServer(space, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.receive())) ||
      FAILED(impersonatingBlanket(services.get())))
    return {};
  ComRef<IEnumWbemClassObject> objects;
  const Bstr language(u"WQL"), query(u"select * from Win32_OperatingSystem");
  if (FAILED(services->ExecQuery(language, query, WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, objects.receive())) ||
      FAILED(impersonatingBlanket(objects.get())))
    return {};
  ComRef<IWbemClassObject> system;
  ULONG returned = 0;
  // ExecQuery returned at once, so the waiting happens here, and a failure of the query may only
  // show now.
  if (objects->Next(WBEM_INFINITE, 1, system.receive(), &returned) != WBEM_S_NO_ERROR || returned != 1) return {};
  VARIANT value;
  VariantInit(&value);
  std::string text;
  if (SUCCEEDED(system->Get(u"LastBootUpTime", 0, &value, nullptr, nullptr)) && value.vt == VT_BSTR &&
      value.bstrVal) {
    // A conversion error is caught here so that VariantClear still frees the string.
    try {
      text = wideToUtf8(value.bstrVal);
    } catch (...) {
      text.clear();
    }
  }
  VariantClear(&value);
  return text;
}

}  // namespace

std::string getLastBootUpTime() {
  const HRESULT initialised = CoInitialize(nullptr);
  // Only S_OK goes on. A failed CoInitialize must not be balanced by CoUninitialize.
  if (initialised != S_OK) {
    // S_FALSE: the thread had COM already; the call is balanced and the
    // caller's COM is left as it was.
    if (initialised == S_FALSE) CoUninitialize();
    return {};
  }
  std::string text;
  const HRESULT security = CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT,
                                                RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
  // RPC_E_TOO_LATE means the process has its security settings already; the query then runs under
  // those.
  if (SUCCEEDED(security) || security == RPC_E_TOO_LATE) text = queryLastBootUpTime();
  CoUninitialize();
  return text;
}
