// Stand-in for the macOS SDK, for the Objective-C++ check on Linux only; never shipped or linked.
#pragma once
#include <stddef.h>

typedef struct _malloc_zone_t malloc_zone_t;

extern "C" size_t malloc_zone_pressure_relief(malloc_zone_t* zone, size_t goal);
