// ADSystemInfo over the machine setting that names the computer's place in
// the directory.
#include "directory_info.h"

#include <iads.h>
#include <platform/system_settings.h>
#include <platform/text.h>

#include <atomic>

const CLSID CLSID_ADSystemInfo = {0x50B6327F, 0xAFD1, 0x11D2, {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};
const IID IID_IADsADSystemInfo = {0x5BB11929, 0xAFD1, 0x11D2, {0x9C, 0xB9, 0x00, 0x00, 0xF8, 0x7A, 0x36, 0x9E}};

namespace platform {
namespace {

// Lives by its reference count, which starts at one for the creator. The private destructor leaves
// Release as the way to destroy it.
class DirectoryInfo final : public IADsADSystemInfo {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (!(riid == IID_IUnknown) && !(riid == IID_IADsADSystemInfo)) return E_NOINTERFACE;
    AddRef();
    *ppvObject = static_cast<IADsADSystemInfo*>(this);
    return S_OK;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    // The result of the atomic decrement is kept in a local: just one thread can see zero, and the
    // member cannot be read after the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT get_ComputerName(BSTR* retval) override {
    if (!retval) return E_POINTER;
    *retval = nullptr;
    // Read afresh at each call. An unset name and an empty one both count as having no domain;
    // otherwise the caller owns the returned string and frees it with SysFreeString.
    const std::string name = systemSetting("directorycomputername");
    if (name.empty()) return ADS_E_NO_SUCH_DOMAIN;
    *retval = SysAllocString(toUtf16(name).c_str());
    return *retval ? S_OK : E_OUTOFMEMORY;
  }

 private:
  ~DirectoryInfo() = default;
  std::atomic<ULONG> references_{1};
};

}  // namespace

IUnknown* createDirectoryInfoObject(REFCLSID clsid) {
  return clsid == CLSID_ADSystemInfo ? new DirectoryInfo : nullptr;
}

}  // namespace platform
