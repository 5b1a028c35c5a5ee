#include <malloc/malloc.h>

#include "base/memory.h"

namespace halvorix {

// Every zone, as much as it can give back.
void ReturnFreeMemory() { malloc_zone_pressure_relief(nullptr, 0); }

}  // namespace halvorix
