int f(a)
int a;
{ if (a) { return 1; } }
return