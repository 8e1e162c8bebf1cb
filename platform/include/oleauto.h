// Automation texts and variants, as far as WMI properties need them.
#pragma once

#include <wintypes.h>

typedef WCHAR OLECHAR;
typedef OLECHAR* BSTR;
typedef const OLECHAR* LPCOLESTR;

// A BSTR carries its byte length in the four bytes before the text.
BSTR SysAllocString(LPCOLESTR psz);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR bstr);

typedef unsigned short VARTYPE;
#define VT_EMPTY 0
#define VT_NULL 1
#define VT_I4 3
#define VT_BSTR 8
#define VT_BOOL 11
#define VT_UI4 19

typedef struct tagVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    short boolVal;
    BSTR bstrVal;
    LONGLONG llVal;
  };
} VARIANT, *LPVARIANT;

void VariantInit(VARIANT* pvarg);
HRESULT VariantClear(VARIANT* pvarg);
