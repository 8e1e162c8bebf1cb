// The directory service's description of this computer and its user
// (ADSystemInfo). The stand-in offers the one property programs read here,
// the computer's distinguished name; the machine setting
// "directorycomputername" (platform/system_settings.h) holds it, and a
// computer without it is in no directory domain.
#pragma once

#include <objbase.h>
#include <oleauto.h>

extern const CLSID CLSID_ADSystemInfo;
extern const IID IID_IADsADSystemInfo;

// What get_ComputerName answers on a computer outside every domain
// (HRESULT_FROM_WIN32(ERROR_NO_SUCH_DOMAIN)).
#define ADS_E_NO_SUCH_DOMAIN (static_cast<HRESULT>(0x8007054BL))

struct IADsADSystemInfo : public IUnknown {
  // The distinguished name of this computer's account, a new BSTR the caller
  // frees with SysFreeString.
  virtual HRESULT get_ComputerName(BSTR* retval) = 0;

 protected:
  ~IADsADSystemInfo() = default;
};
