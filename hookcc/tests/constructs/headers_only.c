/* No definition of its own: the bodies are in the headers it includes. */
#include "inline.h"
#include "guarded.h"
int table[] = { 1, 2, 3 };
