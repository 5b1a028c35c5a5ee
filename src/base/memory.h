// Handing memory that the allocator keeps for reuse back to the system.
#pragma once

namespace halvorix {

// For a process about to wait a long time: the allocator keeps what a burst of work freed
// (and each thread that allocated may have its own pool), which would stay resident and dirty.
void ReturnFreeMemory();

}  // namespace halvorix
