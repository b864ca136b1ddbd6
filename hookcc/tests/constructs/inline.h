/* static inline helpers defined in a project header. */
static inline int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
static inline int sign(int v) { return (v > 0) - (v < 0); }
