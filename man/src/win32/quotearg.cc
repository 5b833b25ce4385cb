// win32/quotearg
