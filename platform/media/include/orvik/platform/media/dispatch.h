// IDispatch, the OLE Automation base of the media framework's scriptable interfaces
// (IMediaControl, IMediaEvent, IBasicAudio, IBasicVideo). The engine implements it only far enough
// to keep the vtable layout: its methods answer E_NOTIMPL.
#pragma once

#include "orvik/platform/com/automation.h"

#ifndef ORVIK_IDISPATCH_DECLARED
// Declares IDispatch and supplies stub bodies for it, so that a class can offer a scriptable
// interface without late binding. If this macro is already defined, the block is skipped, and
// whoever defined it must also have declared DISPID, ITypeInfo, DISPPARAMS and EXCEPINFO, because
// the stub macro below stands outside the guard and names them.
#define ORVIK_IDISPATCH_DECLARED 1

typedef LONG DISPID;
struct ITypeInfo;
// Only pointers to these records are used here, so incomplete types are enough; code that reads or
// fills one needs the full definition.
struct tagDISPPARAMS;
struct tagEXCEPINFO;
typedef struct tagDISPPARAMS DISPPARAMS;
typedef struct tagEXCEPINFO EXCEPINFO;

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
// Inheritance is not virtual, so a class with two scriptable interfaces contains two IDispatch
// bases. One set of stubs overrides both, but a cast to IDispatch or IUnknown is ambiguous unless
// it goes through one named interface first.
struct IDispatch : IUnknown {
  // The stub answers this one with S_OK and a count of 0, which tells a caller there is no type
  // information to ask for; a null pointer gets E_POINTER.
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* pctinfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid,
                                                  DISPID* rgDispId) = 0;
  // The stub returns before touching any out parameter, so a caller must not read pVarResult or
  // puArgErr after the failure.
  virtual HRESULT STDMETHODCALLTYPE Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags,
                                           DISPPARAMS* pDispParams, VARIANT* pVarResult, EXCEPINFO* pExcepInfo,
                                           UINT* puArgErr) = 0;
};
#pragma GCC diagnostic pop

#endif

// Implements the four IDispatch methods as "not supported" inside a class body.
#define ORVIK_MEDIA_DISPATCH_NOT_SUPPORTED                                                             \
  STDMETHODIMP GetTypeInfoCount(UINT* pctinfo) override {                                              \
    if (pctinfo) *pctinfo = 0;                                                                         \
    return pctinfo ? S_OK : E_POINTER;                                                                 \
  }                                                                                                    \
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo**) override {                                         \
    return E_NOTIMPL;                                                                                  \
  }                                                                                                    \
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override {                        \
    return E_NOTIMPL;                                                                                  \
  }                                                                                                    \
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override { \
    return E_NOTIMPL;                                                                                  \
  }
