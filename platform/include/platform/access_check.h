// The access check of the stand-in's securable objects (pipes, printers):
// does an identity get the access it asks for under a security descriptor?
#pragma once

#include <platform/identity.h>
#include <platform/security_descriptor.h>

#include <winnt.h>

namespace platform {

// Generic rights of files and pipes, and of printers.
inline constexpr GENERIC_MAPPING kFileGenericMapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                                                        FILE_ALL_ACCESS};
inline constexpr GENERIC_MAPPING kPrinterGenericMapping = {0x00020008, 0x00020008, 0x00020008, 0x000F000C};

// The rights of `desired` (generic rights mapped, MAXIMUM_ALLOWED for all
// that are granted) that the identity receives: an entry applies when its SID
// is the identity's user or one of its groups; inherit-only entries do not
// apply to the object itself; deny entries win over allow entries wherever
// they stand; the owner always has READ_CONTROL and WRITE_DAC; no DACL grants
// everything. True with *granted when every desired right is granted, else
// false with ERROR_ACCESS_DENIED.
bool accessCheck(const Identity& identity, const SecurityDescriptor& descriptor, ACCESS_MASK desired,
                 const GENERIC_MAPPING& mapping, ACCESS_MASK* granted = nullptr);
// The same for a descriptor in binary form (either layout) and a token
// handle; false with ERROR_INVALID_SECURITY_DESCR or ERROR_INVALID_HANDLE for
// bad input.
bool accessCheck(HANDLE token, const void* descriptor, ACCESS_MASK desired, const GENERIC_MAPPING& mapping,
                 ACCESS_MASK* granted = nullptr);

ACCESS_MASK mapGenericRights(ACCESS_MASK mask, const GENERIC_MAPPING& mapping);

}  // namespace platform
