// ADSystemInfo: the computer's distinguished name from the machine setting,
// and the failure of a computer in no domain.
#include <gtest/gtest.h>
#include <iads.h>
#include <objbase.h>
#include <oleauto.h>
#include <platform/system_settings.h>

#include <string>

namespace {

// The name as get_ComputerName gives it, or its failure.
HRESULT readComputerName(std::u16string& name) {
  IADsADSystemInfo* info = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IADsADSystemInfo,
                                reinterpret_cast<void**>(&info));
  if (FAILED(hr)) return hr;
  BSTR text = nullptr;
  hr = info->get_ComputerName(&text);
  // Copied before the BSTR is freed, with the length taken from the BSTR itself. On failure name
  // keeps its old contents.
  if (SUCCEEDED(hr)) name.assign(text, SysStringLen(text));
  // SysFreeString accepts null, so a failed call that gave no text needs no branch.
  SysFreeString(text);
  info->Release();
  return hr;
}

TEST(DirectoryInfo, ComputerNameIsTheConfiguredDistinguishedNameOrNoDomain) {
  // COM has to be initialised on this thread before readComputerName can create the object. The
  // CoUninitialize at the end balances it.
  ASSERT_EQ(CoInitialize(nullptr), S_OK);
  std::u16string name;
  platform::setSystemSetting("directorycomputername", "");
  EXPECT_EQ(readComputerName(name), ADS_E_NO_SUCH_DOMAIN);

  // The next read goes through a new object and has to see the changed setting.
  platform::setSystemSetting("directorycomputername", "CN=PC1,OU=Floor2,OU=Building1,OU=Site1,DC=x");
  EXPECT_EQ(readComputerName(name), S_OK);
  EXPECT_EQ(name, u"CN=PC1,OU=Floor2,OU=Building1,OU=Site1,DC=x");

  IUnknown* unknown = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_ADSystemInfo, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&unknown)),
            S_OK);
  // Creation and QueryInterface each hand out a reference, so both pointers are released, and
  // before CoUninitialize.
  void* other = nullptr;
  EXPECT_EQ(unknown->QueryInterface(IID_IUnknown, &other), S_OK);
  static_cast<IUnknown*>(other)->Release();
  unknown->Release();
  CoUninitialize();
}

}  // namespace
