// COM as far as in-process objects need it: per-thread initialisation, the
// process's security setting, creation by class id, and automation texts.
#include <objbase.h>
#include <oleauto.h>
#include <wbemcli.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "directory_info.h"
#include "wmi_internal.h"

const IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

namespace {

// CoInitializeEx calls on this thread that CoUninitialize has not yet undone; the calls that need
// COM fail while it is zero.
thread_local int t_initialisations = 0;
std::atomic<bool> g_securitySet{false};
std::atomic<bool> g_objectMade{false};  // after the first object, security is fixed

}  // namespace

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

// A thread's first call gives S_OK and a nested one S_FALSE. Both are success codes and both
// count, so both need a matching CoUninitialize.
HRESULT CoInitializeEx(LPVOID, DWORD) { return t_initialisations++ == 0 ? S_OK : S_FALSE; }

void CoUninitialize() {
  // Stopping at zero matters: a count of -1 would make the next CoInitializeEx answer S_FALSE and
  // still leave the thread uninitialised.
  if (t_initialisations > 0) --t_initialisations;
}

HRESULT CoInitializeSecurity(void*, LONG, void*, void*, DWORD, DWORD, void*, DWORD, void*) {
  if (t_initialisations == 0) return CO_E_NOTINITIALIZED;
  // The exchange sets the flag and tests it in one step, so of several racing threads just one
  // gets S_OK.
  if (g_objectMade || g_securitySet.exchange(true)) return RPC_E_TOO_LATE;
  return S_OK;
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (t_initialisations == 0) return CO_E_NOTINITIALIZED;
  if (pUnkOuter) return CLASS_E_NOAGGREGATION;
  if (!(dwClsContext & (CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER))) return REGDB_E_CLASSNOTREG;
  IUnknown* object = platform::createWmiObject(rclsid);
  if (!object) object = platform::createDirectoryInfoObject(rclsid);
  if (!object) return REGDB_E_CLASSNOTREG;
  g_objectMade = true;
  // On success the caller holds a reference of its own, so the Release below gives up just the
  // creator's; on failure that Release ends the object.
  const HRESULT hr = object->QueryInterface(riid, ppv);
  object->Release();
  return hr;
}

HRESULT CoSetProxyBlanket(IUnknown* pProxy, DWORD, DWORD, LPWSTR, DWORD, DWORD, void*, DWORD) {
  return pProxy ? S_OK : E_INVALIDARG;
}

// A BSTR points past a four-byte length that counts bytes without the NUL. "abc" takes 4 + 8
// bytes, stores 6, and SysStringLen gives 6 / 2 = 3.
BSTR SysAllocString(LPCOLESTR psz) {
  if (!psz) return nullptr;
  const size_t units = std::char_traits<char16_t>::length(psz);
  auto* block = static_cast<char*>(std::malloc(sizeof(uint32_t) + (units + 1) * sizeof(OLECHAR)));
  if (!block) return nullptr;
  const uint32_t bytes = static_cast<uint32_t>(units * sizeof(OLECHAR));
  std::memcpy(block, &bytes, sizeof bytes);
  auto* text = reinterpret_cast<BSTR>(block + sizeof(uint32_t));
  std::memcpy(text, psz, (units + 1) * sizeof(OLECHAR));
  return text;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(reinterpret_cast<char*>(bstrString) - sizeof(uint32_t));
}

UINT SysStringLen(BSTR bstr) {
  if (!bstr) return 0;
  uint32_t bytes = 0;
  std::memcpy(&bytes, reinterpret_cast<char*>(bstr) - sizeof(uint32_t), sizeof bytes);
  return bytes / sizeof(OLECHAR);
}

void VariantInit(VARIANT* pvarg) {
  std::memset(pvarg, 0, sizeof *pvarg);
  pvarg->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  // The string is freed before VariantInit wipes the pointer; afterwards the type is VT_EMPTY, so
  // clearing twice frees once.
  if (pvarg->vt == VT_BSTR) SysFreeString(pvarg->bstrVal);
  VariantInit(pvarg);
  return S_OK;
}
