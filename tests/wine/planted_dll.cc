// A DLL planted beside the .exe under a system library's name (copied there
// as winhttp.dll by the end-to-end tests). Should it ever be loaded, it says
// so in planted-dll-loaded.txt beside itself, and the test fails.
#include <windows.h>

#include <string>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(self, path, MAX_PATH);
  std::wstring marker(path, n);
  marker.erase(marker.find_last_of(L"\\/") + 1);
  marker += L"planted-dll-loaded.txt";
  HANDLE h = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(h, "loaded\n", 7, &written, nullptr);
    CloseHandle(h);
  }
  return TRUE;
}
