// DllGetClassObject and DllCanUnloadNow: the proxy/stub part answers first, then the module's
// class table.
#include "orvik/platform/kit/module.h"
#include "server/dll_exports.h"
#include "server/server_module.h"

HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  // The proxy/stub part answers only for its own class; anything else falls through to the table,
  // which also gives the final E_POINTER / CLASS_E_CLASSNOTAVAILABLE answers.
  if (orvik::server::ProxyStub().DllGetClassObject(rclsid, riid, ppv) == S_OK) return S_OK;
  return orvik::server::Classes().GetClassObject(rclsid, riid, ppv);
}

HRESULT DllCanUnloadNow(void) {
  HRESULT hr = orvik::server::ProxyStub().DllCanUnloadNow();
  if (FAILED(hr)) return hr;
  if (hr != S_OK) return S_FALSE;
  // Live players and server locks.
  return orvik::kit::GetModule().CanUnloadNow();
}
