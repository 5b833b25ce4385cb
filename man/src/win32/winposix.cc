// win32/winposix
