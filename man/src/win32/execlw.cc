// win32/execlw
