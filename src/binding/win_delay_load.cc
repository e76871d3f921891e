// Windows only. The addon's Node-API imports name node.exe; in a host with another name
// (Electron's app.exe, a node renamed) no such module is loaded. The imports are delay-loaded, and
// this hook answers the request for node.exe with the running program, which exports Node-API.
#include <windows.h>
// (after windows.h, whose types it uses)
#include <delayimp.h>

#include <cstring>

namespace {

FARPROC WINAPI hostForNode(unsigned event, PDelayLoadInfo info) {
  if (event == dliNotePreLoadLibrary && _stricmp(info->szDll, "node.exe") == 0) {
    return reinterpret_cast<FARPROC>(GetModuleHandleW(nullptr));
  }
  return nullptr;
}

// Set when the addon is loaded, before its first Node-API call resolves an import.
const bool kHookSet = (__pfnDliNotifyHook2 = hostForNode, true);

}  // namespace
