// Path separators and the absolute-path test of man.
#pragma once

// Replaces every '\' by '/' in place and returns `pathname` (null gives null).
char* win32path_transform(char* pathname);
// Converts in place as above, then 1 when the path begins with '/' or its second and third
// characters are ':' and '/', else 0.
int win32path_is_absolute(char* pathname);
