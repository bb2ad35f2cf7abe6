// Module-wide state of the component server: its own module handle, the proxy/stub part, the
// class table, and the paths derived from the module's file name. Internal to OrvikDsPlay.so.
//
// Threads: the handle is set once at process attach (before any other entry point can run) and
// only read afterwards; the proxy/stub part and the class table are thread-safe themselves.
#pragma once

#include <string>

#include "orvik/platform/kit/class_factory.h"
#include "orvik/platform/registry/proxy_stub.h"

namespace orvik::server {

// The module handle given at process attach; when the module was loaded without its DllMain
// running (linked at start-up, or opened directly), the handle of the shared object holding this
// code.
HMODULE ThisModule();
void SetThisModule(HMODULE module);

// The proxy/stub part for IOrvikDsPlayer and IOrvikDsPlayerCallback.
platform::ProxyStubModule& ProxyStub();

// The class table with its one entry, OrvikDsPlayer.
kit::ClassTable& Classes();

// The module's full path in drive form ("Z:\opt\orvik\bin\OrvikDsPlay.so"); empty on failure
// (the last error says why).
std::wstring ModulePath();
// Everything before the last backslash of `path` (no trailing backslash); empty when there is none.
std::wstring DirectoryOf(const std::wstring& path);
// `path` with the extension of its last component replaced by `extension` (".tlb"), or with
// `extension` appended when that component has none.
std::wstring WithExtension(const std::wstring& path, const std::wstring& extension);

}  // namespace orvik::server
