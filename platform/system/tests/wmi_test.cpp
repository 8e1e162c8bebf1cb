// The WMI query path a program takes to learn when the computer started.
#include <gtest/gtest.h>
#include <platform/system_settings.h>
#include <platform/text.h>
#include <wbemcli.h>

#include <ctime>
#include <fstream>
#include <string>
#include <thread>

namespace {

// Releases a COM interface at the end of a scope.
template <typename T>
struct Ref {
  T* p = nullptr;
  ~Ref() {
    if (p) p->Release();
  }
  // Passes the address of p to calls that return an interface. The call overwrites p without
  // releasing it, so use this on an empty Ref.
  T** out() { return &p; }
  T* operator->() { return p; }
};

// Owns a BSTR for one scope. ConnectServer and ExecQuery take BSTRs, which carry their length in
// front, so a plain literal will not do.
struct Bstr {
  BSTR text;
  explicit Bstr(const char16_t* s) : text(SysAllocString(s)) {}
  ~Bstr() { SysFreeString(text); }
};

// Connects and runs the query; the HRESULT of the first step that failed.
HRESULT query(const char16_t* nameSpace, const char16_t* language, const char16_t* wql, Ref<IWbemClassObject>* object) {
  // The Ref locals are released in reverse order on every return: enumerator, services, locator.
  Ref<IWbemLocator> locator;
  HRESULT hr = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                                IID_IWbemLocator, reinterpret_cast<void**>(locator.out()));
  if (FAILED(hr)) return hr;
  Ref<IWbemServices> services;
  Bstr ns(nameSpace);
  hr = locator->ConnectServer(ns.text, nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.out());
  if (FAILED(hr)) return hr;
  hr = CoSetProxyBlanket(services.p, RPC_C_AUTHN_DEFAULT, RPC_C_AUTHZ_DEFAULT, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);
  if (FAILED(hr)) return hr;
  Ref<IEnumWbemClassObject> enumerator;
  Bstr lang(language), text(wql);
  hr = services->ExecQuery(lang.text, text.text, WBEM_FLAG_RETURN_IMMEDIATELY, nullptr, enumerator.out());
  if (FAILED(hr)) return hr;
  ULONG returned = 0;
  hr = enumerator->Next(WBEM_INFINITE, 1, object->out(), &returned);
  // Any failure of Next becomes WBEM_E_FAILED, so the specific codes that QueryErrors expects have
  // to come from the steps before it.
  if (hr != WBEM_S_NO_ERROR || returned != 1) return WBEM_E_FAILED;
  // The class has one instance.
  Ref<IWbemClassObject> second;
  // WBEM_S_FALSE means that fewer objects came than were asked for, here none.
  EXPECT_EQ(enumerator->Next(WBEM_INFINITE, 1, second.out(), &returned), WBEM_S_FALSE);
  EXPECT_EQ(returned, 0u);
  return S_OK;
}

std::string property(Ref<IWbemClassObject>& object, const char16_t* name) {
  VARIANT value;
  VariantInit(&value);
  if (object->Get(name, 0, &value, nullptr, nullptr) != WBEM_S_NO_ERROR) return "<none>";
  // A value that is not a BSTR is read through lVal, so this suits strings and 32-bit integers.
  std::string out = value.vt == VT_BSTR ? platform::toUtf8(value.bstrVal) : std::to_string(value.lVal);
  // Frees the string inside the variant, which has been copied to out by now.
  VariantClear(&value);
  return out;
}

// Builds the expected text from the kernel's own boot time, in the form WMI uses for dates: local
// date and time, six digits of microseconds, and the offset from UTC in minutes.
std::string expectedBootTime() {
  std::ifstream in("/proc/stat");
  std::time_t boot = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("btime ", 0) == 0) boot = std::stoll(line.substr(6));
  std::tm local{};
  localtime_r(&boot, &local);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
  const long minutes = local.tm_gmtoff / 60;
  char offset[32];
  // The sign is printed apart, so the digits are padded to three on their own: one hour east of
  // UTC gives +060, five hours west gives -300.
  std::snprintf(offset, sizeof offset, "%c%03ld", minutes < 0 ? '-' : '+', minutes < 0 ? -minutes : minutes);
  return std::string(stamp) + ".000000" + offset;
}

TEST(Wmi, LastBootUpTimeOfTheOperatingSystem) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr),
            S_OK);
  platform::setSystemSetting("computername", "BOOTHOST");
  {
    // The inner scope releases the object before COM is shut down below.
    Ref<IWbemClassObject> os;
    ASSERT_EQ(query(u"root\\cimv2", u"WQL", u"select * from Win32_OperatingSystem", &os), S_OK);
    EXPECT_EQ(property(os, u"LastBootUpTime"), expectedBootTime());
    EXPECT_EQ(property(os, u"Version"), "10.0.19045");
    EXPECT_EQ(property(os, u"CSName"), "BOOTHOST");
    EXPECT_EQ(property(os, u"NoSuchProperty"), "<none>");
    // The missing name is reported even when the caller asks for no value.
    EXPECT_EQ(os->Get(u"NoSuchProperty", 0, nullptr, nullptr, nullptr), WBEM_E_NOT_FOUND);
  }
  // Security is set once per process.
  EXPECT_EQ(CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_PKT, RPC_C_IMP_LEVEL_IMPERSONATE,
                                 nullptr, EOAC_NONE, nullptr),
            RPC_E_TOO_LATE);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);  // already initialised on this thread
  // S_FALSE counts as an initialisation too, so two calls are needed to balance both.
  CoUninitialize();
  CoUninitialize();
}

TEST(Wmi, QueryErrors) {
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  struct Case {
    const char16_t *nameSpace, *language, *query;
    HRESULT result;
  };
  // The first row differs only in letter case and in the prefix for the local machine, and has to
  // succeed. Each other row spoils one part, so its code points to that part.
  const Case cases[] = {
      {u"\\\\.\\ROOT\\CIMV2", u"wql", u"SELECT * FROM win32_operatingsystem", S_OK},
      {u"root\\default", u"WQL", u"select * from Win32_OperatingSystem", WBEM_E_INVALID_NAMESPACE},
      {u"root\\cimv2", u"SQL", u"select * from Win32_OperatingSystem", WBEM_E_INVALID_QUERY_TYPE},
      {u"root\\cimv2", u"WQL", u"select * from Win32_Process", WBEM_E_INVALID_CLASS},
      {u"root\\cimv2", u"WQL", u"select Name from", WBEM_E_INVALID_QUERY},
  };
  for (const auto& c : cases) {
    Ref<IWbemClassObject> os;
    EXPECT_EQ(query(c.nameSpace, c.language, c.query, &os), c.result) << platform::toUtf8(c.query);
  }
  void* object = nullptr;
  // An interface identifier serves as the class here, and no class is registered under it.
  EXPECT_EQ(CoCreateInstance(IID_IUnknown, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
  CoUninitialize();

  // A thread that did not initialise COM creates nothing.
  HRESULT other = S_OK;
  // COM initialisation belongs to a thread, so a new one starts without it. The join completes the
  // write to other before it is read.
  std::thread([&] {
    void* p = nullptr;
    other = CoCreateInstance(CLSID_WbemAdministrativeLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator, &p);
  }).join();
  EXPECT_EQ(other, CO_E_NOTINITIALIZED);
}

}  // namespace
