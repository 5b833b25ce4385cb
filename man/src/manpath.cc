// manpath
