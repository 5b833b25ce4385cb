// to_cat
