// Sample record 0, the silent sample: one paragraph of zeros in the pool that every
// record without data of its own points at. Made once at start-up with the mixing
// buffers, before any load.
#pragma once

// Allocates the block and fills record 0; 0 on success, -1 when the pool has no room.
int create_silent_sample();
