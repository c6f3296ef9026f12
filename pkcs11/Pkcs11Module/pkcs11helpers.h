#pragma once

// Throws a PkcsException with CKR_ARGUMENTS_BAD when a pointer argument is null.
void checkNotNull(const void* pointer);
