/* No definition of its own: the bodies are in the header it includes. */
#include "inline.h"
int table[] = { 1, 2, 3 };
