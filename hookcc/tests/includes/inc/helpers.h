#pragma once
/* static inline helpers of the project, used by two sources. */
static inline int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }
