// WMI, as far as a program reads Win32_OperatingSystem: an administrative
// locator connects to "root\cimv2", a WQL query "select * from CLASS"
// enumerates the class's one instance, and Get reads its properties
// (LastBootUpTime, Version, BuildNumber, CSName, ServicePackMajorVersion,
// ProductType, OSArchitecture).
#pragma once

#include <objbase.h>
#include <oleauto.h>

typedef LONG CIMTYPE;

#define WBEM_S_NO_ERROR 0
#define WBEM_S_FALSE 1
#define WBEM_E_FAILED (static_cast<HRESULT>(0x80041001L))
#define WBEM_E_NOT_FOUND (static_cast<HRESULT>(0x80041002L))
#define WBEM_E_INVALID_PARAMETER (static_cast<HRESULT>(0x80041008L))
#define WBEM_E_INVALID_CLASS (static_cast<HRESULT>(0x80041010L))
#define WBEM_E_INVALID_QUERY (static_cast<HRESULT>(0x80041017L))
#define WBEM_E_INVALID_QUERY_TYPE (static_cast<HRESULT>(0x80041018L))
#define WBEM_E_INVALID_NAMESPACE (static_cast<HRESULT>(0x8004100EL))

#define WBEM_FLAG_RETURN_IMMEDIATELY 0x10
#define WBEM_FLAG_FORWARD_ONLY 0x20
#define WBEM_INFINITE 0xFFFFFFFF

struct IWbemContext;

struct IWbemClassObject : IUnknown {
  virtual HRESULT Get(LPCWSTR wszName, LONG lFlags, VARIANT* pVal, CIMTYPE* pType, LONG* plFlavor) = 0;

 protected:
  ~IWbemClassObject() = default;
};

struct IEnumWbemClassObject : IUnknown {
  // WBEM_S_FALSE when fewer than uCount objects were left.
  virtual HRESULT Next(LONG lTimeout, ULONG uCount, IWbemClassObject** apObjects, ULONG* puReturned) = 0;

 protected:
  ~IEnumWbemClassObject() = default;
};

struct IWbemServices : IUnknown {
  virtual HRESULT ExecQuery(const BSTR strQueryLanguage, const BSTR strQuery, LONG lFlags, IWbemContext* pCtx,
                            IEnumWbemClassObject** ppEnum) = 0;

 protected:
  ~IWbemServices() = default;
};

struct IWbemLocator : IUnknown {
  virtual HRESULT ConnectServer(const BSTR strNetworkResource, const BSTR strUser, const BSTR strPassword,
                                const BSTR strLocale, LONG lSecurityFlags, const BSTR strAuthority,
                                IWbemContext* pCtx, IWbemServices** ppNamespace) = 0;

 protected:
  ~IWbemLocator() = default;
};

extern const CLSID CLSID_WbemLocator;
extern const CLSID CLSID_WbemAdministrativeLocator;
extern const IID IID_IWbemLocator;
extern const IID IID_IWbemServices;
extern const IID IID_IEnumWbemClassObject;
extern const IID IID_IWbemClassObject;
