// man-iconv
