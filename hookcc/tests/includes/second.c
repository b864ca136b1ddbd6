#include "dup.h"
#include "helpers.h"
int second(int v);
int second(int v) { return clamp(v, 0, 3) + dup_helper(v) + dup_helper(0); }
