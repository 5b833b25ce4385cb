// man-config
