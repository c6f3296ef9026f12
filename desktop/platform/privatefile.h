#pragma once
// Whether a file is private to the user running the program: a regular file owned by this user
// that neither its group nor others may read, write or run (the owner-only check of the
// installation's provisioning and key files).

#include <QString>

bool isOwnerOnlyFile(const QString& path);
