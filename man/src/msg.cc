// msg
