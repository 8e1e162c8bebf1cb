// The stand-in's WMI provider: Win32_OperatingSystem in root\cimv2, with the
// boot time from /proc/stat and the version the machine root reports.
#include <platform/system_settings.h>
#include <platform/text.h>
#include <sysinfoapi.h>
#include <wbemcli.h>
#include <winbase.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>

#include "wmi_internal.h"

const CLSID CLSID_WbemLocator = {0x4590f811, 0x1d3a, 0x11d0, {0x89, 0x1f, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const CLSID CLSID_WbemAdministrativeLocator = {
    0xcb8555cc, 0x9128, 0x11d1, {0xad, 0x9b, 0x00, 0xc0, 0x4f, 0xd8, 0xfd, 0xff}};
const IID IID_IWbemLocator = {0xdc12a687, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};
const IID IID_IWbemServices = {0x9556dc99, 0x828c, 0x11cf, {0xa3, 0x7e, 0x00, 0xaa, 0x00, 0x32, 0x40, 0xc7}};
const IID IID_IEnumWbemClassObject = {0x027947e1, 0xd731, 0x11ce, {0xa3, 0x57, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}};
const IID IID_IWbemClassObject = {0xdc12a681, 0x737f, 0x11cf, {0x88, 0x4d, 0x00, 0xaa, 0x00, 0x4b, 0x2e, 0x24}};

namespace platform {
namespace {

// Reference counting and QueryInterface for an object of one interface.
template <typename Interface>
class ComObject : public Interface {
 public:
  explicit ComObject(const IID& iid) : iid_(iid) {}
  // Release deletes through this class, so the destructor must be virtual for ClassObject to free
  // its properties.
  virtual ~ComObject() = default;

  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == iid_) {
      // The pointer handed out carries its own reference, which the caller must release.
      AddRef();
      *ppv = static_cast<Interface*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The count is kept in a local because the object, and references_ with it, may be gone by the
    // return.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

 private:
  // Held by reference, so the IID must outlive the object; the classes below pass the constants at
  // the top.
  const IID& iid_;
  // Starts at one, the creator's reference. A new object can therefore go straight to the caller,
  // without an AddRef.
  std::atomic<ULONG> references_{1};
};

// Finds the line "btime 1700000000" and converts what follows its six-character prefix. If the
// file cannot be read or has no such line there is no value, and operatingSystem leaves
// LastBootUpTime out.
std::optional<std::time_t> bootTime() {
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("btime ", 0) == 0) return static_cast<std::time_t>(std::stoll(line.substr(6)));
  }
  return std::nullopt;
}

using Properties = std::map<std::u16string, VARIANT>;

// The result owns a newly allocated BSTR. Copying a VARIANT copies just the pointer, so exactly
// one holder may clear it; here that is the ClassObject that receives the map.
VARIANT text(const std::u16string& value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(value.c_str());
  return v;
}

VARIANT number(ULONG value) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;  // WMI hands uint32 properties over as VT_I4
  v.lVal = static_cast<LONG>(value);
  return v;
}

// Builds the properties afresh on each call. Version and BuildNumber are both texts, such as
// "10.0.19045" and "19045", while the service pack and product type are numbers.
Properties operatingSystem() {
  const auto v = configuredWindowsVersion();
  Properties p;
  if (auto boot = bootTime()) p[u"LastBootUpTime"] = text(wmiDateTime(*boot));
  p[u"Version"] = text(toUtf16(std::to_string(v.major) + "." + std::to_string(v.minor) + "." + std::to_string(v.build)));
  p[u"BuildNumber"] = text(toUtf16(std::to_string(v.build)));
  WCHAR name[MAX_COMPUTERNAME_LENGTH + 1];
  // On input the size is the room in the buffer, terminator included. If the call fails, CSName is
  // simply absent and Get answers WBEM_E_NOT_FOUND for it.
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(name, &size)) p[u"CSName"] = text(name);
  p[u"ServicePackMajorVersion"] = number(v.servicePackMajor);
  p[u"ProductType"] = number(v.productType);
  p[u"OSArchitecture"] = text(v.architecture == PROCESSOR_ARCHITECTURE_INTEL ? u"32-bit" : u"64-bit");
  return p;
}

class ClassObject : public ComObject<IWbemClassObject> {
 public:
  // Takes over the BSTRs in the map; moving it keeps them with one owner.
  explicit ClassObject(Properties properties)
      : ComObject(IID_IWbemClassObject), properties_(std::move(properties)) {}
  ~ClassObject() override {
    for (auto& [name, value] : properties_) VariantClear(&value);
  }

  HRESULT Get(LPCWSTR wszName, LONG, VARIANT* pVal, CIMTYPE*, LONG*) override {
    if (!wszName) return WBEM_E_INVALID_PARAMETER;
    // The map sorts its names by exact case, while callers may use any case, so a search by key
    // would miss names and each entry is compared instead.
    for (const auto& [name, value] : properties_) {
      if (!equalsNoCase(name, wszName)) continue;
      // Without pVal the call only tells whether the property exists.
      if (pVal) {
        *pVal = value;
        // The assignment above copied the BSTR pointer. The caller gets its own string in its
        // place, so clearing the result does not free the one kept here.
        if (value.vt == VT_BSTR) pVal->bstrVal = SysAllocString(value.bstrVal);
      }
      return WBEM_S_NO_ERROR;
    }
    return WBEM_E_NOT_FOUND;
  }

 private:
  Properties properties_;
};

class Enumerator : public ComObject<IEnumWbemClassObject> {
 public:
  Enumerator() : ComObject(IID_IEnumWbemClassObject) {}

  // Delivers the single object once. Asking for 5 gives one object, a count of 1 and WBEM_S_FALSE,
  // which means fewer than asked for; the next call gives a count of 0.
  HRESULT Next(LONG, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) override {
    if (!apObjects || !puReturned) return WBEM_E_INVALID_PARAMETER;
    *puReturned = 0;
    // Tested before delivered_, so a request for no objects does not use up the instance.
    if (uCount == 0) return WBEM_S_NO_ERROR;
    if (delivered_) return WBEM_S_FALSE;
    delivered_ = true;
    // The properties are gathered here, not when the query runs.
    apObjects[0] = new ClassObject(operatingSystem());
    *puReturned = 1;
    return uCount == 1 ? WBEM_S_NO_ERROR : WBEM_S_FALSE;
  }

 private:
  bool delivered_ = false;  // the class has one instance
};

// "select * from CLASS", words separated by blanks, any case.
std::optional<std::u16string> queriedClass(std::u16string_view query) {
  std::istringstream words(toUtf8(query));
  std::string select, star, from, name, rest;
  // Exactly four words are accepted: a "where" clause leaves a fifth word and is refused, and so
  // is "*from" written as one word.
  if (!(words >> select >> star >> from >> name) || (words >> rest)) return std::nullopt;
  if (!equalsNoCase(toUtf16(select), u"select") || star != "*" || !equalsNoCase(toUtf16(from), u"from"))
    return std::nullopt;
  return toUtf16(name);
}

class Services : public ComObject<IWbemServices> {
 public:
  Services() : ComObject(IID_IWbemServices) {}

  HRESULT ExecQuery(const BSTR language, const BSTR query, LONG, IWbemContext*, IEnumWbemClassObject** ppEnum) override {
    if (!ppEnum || !language || !query) return WBEM_E_INVALID_PARAMETER;
    *ppEnum = nullptr;
    // Language, form of the query and class are checked in this order, each with its own error
    // code; the result pointer stays null for all three.
    if (!equalsNoCase(language, u"WQL")) return WBEM_E_INVALID_QUERY_TYPE;
    const auto className = queriedClass(query);
    if (!className) return WBEM_E_INVALID_QUERY;
    if (!equalsNoCase(*className, u"Win32_OperatingSystem")) return WBEM_E_INVALID_CLASS;
    *ppEnum = new Enumerator;
    return WBEM_S_NO_ERROR;
  }
};

class Locator : public ComObject<IWbemLocator> {
 public:
  Locator() : ComObject(IID_IWbemLocator) {}

  HRESULT ConnectServer(const BSTR resource, const BSTR, const BSTR, const BSTR, LONG, const BSTR, IWbemContext*,
                        IWbemServices** ppNamespace) override {
    if (!ppNamespace || !resource) return WBEM_E_INVALID_PARAMETER;
    *ppNamespace = nullptr;
    // The local computer's namespace, with or without the "\\.\" prefix.
    std::u16string name(resource);
    // Drops the four characters of the prefix. A path naming another computer keeps its server
    // part and so fails the comparison below.
    if (name.rfind(u"\\\\.\\", 0) == 0) name = name.substr(4);
    if (!equalsNoCase(name, u"root\\cimv2")) return WBEM_E_INVALID_NAMESPACE;
    *ppNamespace = new Services;
    return WBEM_S_NO_ERROR;
  }
};

}  // namespace

// Entry to the chain: the locator's ConnectServer makes a Services, its ExecQuery an Enumerator,
// and that one's Next the ClassObject. Both class ids give the same kind of locator.
IUnknown* createWmiObject(REFCLSID clsid) {
  if (clsid == CLSID_WbemAdministrativeLocator || clsid == CLSID_WbemLocator) return new Locator;
  return nullptr;
}

std::u16string wmiDateTime(std::time_t moment) {
  std::tm local{};
  localtime_r(&moment, &local);
  // The offset in force at that moment, daylight saving included. UTC-5 gives -18000 / 60 = -300;
  // the sign is printed apart so that the size can be padded to three digits, as in "+060".
  const long offsetMinutes = local.tm_gmtoff / 60;
  char out[96];
  std::snprintf(out, sizeof out, "%04d%02d%02d%02d%02d%02d.000000%c%03ld", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+',
                offsetMinutes < 0 ? -offsetMinutes : offsetMinutes);
  return toUtf16(out);
}

}  // namespace platform
