#include <malloc.h>

#include "base/memory.h"

namespace halvorix {

// Every arena, not only the top of the main heap: free pages inside them are given back too.
void ReturnFreeMemory() { malloc_trim(0); }

}  // namespace halvorix
