// The module's entry point. The static constructions (the kit's module object, the player's
// registered window message, the graph's module cache) have run before the loader calls it.
#include "orvik/platform/kit/module.h"
#include "orvik/platform/win32/modules.h"
#include "server/server_module.h"

#if defined(ORVIK_SERVER_HAS_GRAPH)
#include "graph/filter_module_loader.h"
#endif

namespace {

// The companion modules that graph construction loaded stay in its process-wide cache until the
// component goes; they are freed here, before this module's own code is unmapped.
void ReleaseCompanionModules() {
#if defined(ORVIK_SERVER_HAS_GRAPH)
  orvik::graph::ReleaseFilterModuleCache();
#endif
}

}  // namespace

ORVIK_API BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID lpvReserved);

BOOL DllMain(HINSTANCE hinstDLL, DWORD fdwReason, LPVOID /*lpvReserved*/) {
  switch (fdwReason) {
    case DLL_PROCESS_ATTACH:
      orvik::server::SetThisModule(hinstDLL);
      orvik::server::ProxyStub().SetModuleHandle(hinstDLL);
      orvik::kit::GetModule().SetInstance(hinstDLL);
      // Without its critical sections the kit can neither serialise class-object creation nor
      // register window classes safely: refuse to be loaded at all.
      if (orvik::kit::GetModule().InitFailed()) return FALSE;
      return TRUE;
    case DLL_PROCESS_DETACH:
      ReleaseCompanionModules();
      // The class objects go before the static destructions; the kit's module object unregisters
      // its window classes when it is destroyed.
      orvik::server::Classes().ReleaseClassObjects();
      return TRUE;
    default:
      return TRUE;
  }
}
