// win32/wincmds
