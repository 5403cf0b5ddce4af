// A library placed in a program's working folder under a name the program
// asks for without a path, as a planted one would be: it only has to load.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
  return TRUE;
}
