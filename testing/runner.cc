#include "testing/runner.h"
