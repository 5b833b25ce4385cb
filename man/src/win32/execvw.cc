// win32/execvw
