#pragma once

#include <QString>

namespace site {

// Read and write for the owner only: what the site's database files get, whatever the umask.
inline constexpr unsigned kOwnerOnlyFileMode = 0600;
// The same for the data folder, which the owner also enters.
inline constexpr unsigned kOwnerOnlyFolderMode = 0700;

// Gives the file at `path` the mode 0600, tightening an existing file's mode; when `create`, an
// absent file is created empty with that mode, else it is left absent. Throws std::runtime_error
// with the system's reason when the file cannot be created or its mode cannot be set.
void restrictFileToOwner(const QString& path, bool create);

// Creates the folder at `path` (and its parents) and gives it the mode 0700, tightening an existing
// folder's mode. Throws std::runtime_error with the system's reason on failure.
void restrictFolderToOwner(const QString& path);

} // namespace site
