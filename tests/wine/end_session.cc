// Does to the agent what Windows does at a log-off, for the end-to-end test
// of the .exe under Wine (which cannot log off): finds the agent's hidden
// end-session window, asks WM_QUERYENDSESSION, then sends WM_ENDSESSION
// (TRUE) and waits for the answer. Exit codes: 0 when the window answered
// both (yes to the query), 2 when no such window appeared within 30 s, 3
// when the query was refused or not answered, 4 when the end was not
// answered within 60 s.
#include <windows.h>

int main() {
  HWND window = nullptr;
  for (int i = 0; i < 300 && !window; ++i) {
    window = FindWindowW(L"OrvikAssistantEndSession", nullptr);
    if (!window) Sleep(100);
  }
  if (!window) return 2;
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(window, WM_QUERYENDSESSION, 0, ENDSESSION_LOGOFF, SMTO_NORMAL, 30000, &answer) ||
      answer != TRUE) {
    return 3;
  }
  if (!SendMessageTimeoutW(window, WM_ENDSESSION, TRUE, ENDSESSION_LOGOFF, SMTO_NORMAL, 60000, &answer)) return 4;
  return 0;
}
