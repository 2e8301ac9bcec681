// Batch calls over many texts, with the shape of the core's batch calls:
// text i is texts[offsets[i] .. offsets[i + 1]), results one after another in
// `out`, out_offsets[i] where result i begins, statuses[i] how text i went.
// They loop over the core's one-text calls; once the core has batch calls of
// this signature, each body becomes a call of the core's.
#ifndef ZORVANE_JAVA_MANY_HPP
#define ZORVANE_JAVA_MANY_HPP

#include <cstddef>

#include <zorvane/core.h>

namespace zorvane::java {

// The call's own status is ZORVANE_OK unless a rule of the whole call fails,
// checked in this order, before anything of the caller's memory is written:
// ZORVANE_INVALID_ARGUMENT (a null cipher, offsets, out_offsets or statuses;
// null texts with a nonzero size; a null out with a nonzero capacity;
// decreasing offsets), ZORVANE_OUT_OF_MEMORY (a sum of sizes that cannot be
// represented), ZORVANE_BUFFER_TOO_SMALL (against the sum of the size
// functions). A refused text gets an empty result and its own status.
zorvane_status EncryptHexMany(const zorvane_cipher* cipher, const void* texts, const std::size_t* offsets,
                              std::size_t count, char* out, std::size_t out_capacity, std::size_t* out_offsets,
                              zorvane_status* statuses);
zorvane_status DecryptHexMany(const zorvane_cipher* cipher, const char* hexes, const std::size_t* offsets,
                              std::size_t count, void* out, std::size_t out_capacity, std::size_t* out_offsets,
                              zorvane_status* statuses);

}  // namespace zorvane::java

#endif
