#pragma once

// Process-wide allocator settings, applied once at start.
namespace large_allocations {

// Blocks of 128 KiB and more are mapped on their own and given back to the system when freed.
void returnToSystemWhenFreed();

}  // namespace large_allocations
