// manfile
