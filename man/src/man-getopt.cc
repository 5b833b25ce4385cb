// man-getopt
