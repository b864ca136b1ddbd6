int *f(void) { if (a) { return "a;b"; } }
