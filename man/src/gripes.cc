// gripes
