int f(void){ p("}"); return ";"; }
#define A 1 /* x
y */ + 2
