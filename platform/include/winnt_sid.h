// Security identifiers, as far as the calls that merely pass one along need
// them: an opaque pointer to a SID in its Windows binary layout (revision,
// sub-authority count, 6-byte authority, 32-bit sub-authorities).
#pragma once

typedef void* PSID;
