#pragma once
// The C library's allocator, set for a mail client's large buffers.

namespace orvelle::heap {

// Once a large buffer is freed, the allocator by default raises the size from which buffers are
// mapped on their own (up to 32 MB) and the free space its pools keep; the buffers of a long
// message (the fetched parts, the decoded body, its document) then come from the pools of the
// threads that made them and stay with the process after they are freed, each long message opened
// adding hundreds of megabytes. Fixed limits hand a buffer of a megabyte or more back to the system
// as it is freed, and a pool gives back what is free at its top beyond 4 MB. Call first in main().
void returnLargeBuffersToTheSystem();

} // namespace orvelle::heap
