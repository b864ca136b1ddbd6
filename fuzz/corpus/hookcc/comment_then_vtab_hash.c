int a = 1 /* a comment
 over a line end */#define X 1
int f(void) { return X; }
