// Path separators and the absolute-path test of man.
#include "src/win32/winposix.h"

char* win32path_transform(char* pathname) {
  if (pathname == nullptr) return nullptr;
  for (char* p = pathname; *p != '\0'; ++p)
    if (*p == '\\') *p = '/';
  return pathname;
}

int win32path_is_absolute(char* pathname) {
  if (pathname == nullptr) return 0;
  win32path_transform(pathname);
  if (pathname[0] == '/') return 1;
  // A drive prefix: any first character, then ":/"; a shorter string stops at its NUL.
  return pathname[0] != '\0' && pathname[1] == ':' && pathname[2] == '/' ? 1 : 0;
}
