// glob
