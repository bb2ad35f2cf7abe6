// The registry file on disk: loading with a cache, and changes applied under an advisory lock and
// written whole through a temporary file that is renamed over the old one. A registry named through
// symbolic links is the file they lead to.
// Thread-safe: one process-wide mutex serialises loads and changes; the lock file serialises
// changes between processes.
#pragma once

#include <functional>
#include <string>

#include "orvik/platform/win32/types.h"
#include "registry_tree.h"

namespace orvik::platform::registry_internal {

// Runs `read` over the current contents (a missing file reads as empty). Returns the load
// failure (ERROR_BADDB for a damaged file, ...) or what `read` returned. `read` runs under the
// process-wide mutex and must not call back into the registry.
LONG ReadRegistry(const std::function<LONG(const Key& root)>& read);

// Runs `change` over the contents as they are in the file at this moment, under the lock file.
// When `change` returns ERROR_SUCCESS and sets *changed, the new contents are written; a failure
// of `change` must leave the tree untouched. Returns the first failure; a file without write
// permission, or without any write bit, refuses a change with ERROR_ACCESS_DENIED.
LONG ChangeRegistry(const std::function<LONG(Key& root, bool* changed)>& change);

void SetRegistryErrorText(std::string text);

// Test seam: called after the temporary file is complete and synced, before it is renamed.
using BeforeRenameHook = void (*)(const std::string& temp_path);
void SetBeforeRenameHookForTesting(BeforeRenameHook hook);

}  // namespace orvik::platform::registry_internal
