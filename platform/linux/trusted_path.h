// Whether a file named by a registration may be loaded: a library registered
// in a hive runs in every process that finds it there, so it must be as much
// its owner's alone as the hive itself. The file and every folder above it,
// links resolved, must belong to root or to the hive's owner and be writable
// by nobody else; a folder others can write would let them swap the file or a
// folder on the way. A sticky folder (like /tmp) is the exception: others may
// add to it but not rename or remove what is not theirs, so it is safe on the
// way when the entry below it belongs to root or the hive's owner.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

#include "platform/registry.h"

namespace zarn::platform {

// Who owns `hive` besides root: the user for the user's hive, root alone
// (0) for the machine's.
uid_t RegistryHiveOwner(RegistryHive hive);

// The hive a registration by this process goes to: the machine's when it runs
// as root, else the user's.
RegistryHive RegistrationHive();

// The real path of `path` when it is a regular file that it and every folder
// above it belong to root or `owner` and grant no write to group or others
// (or, for a sticky folder, hold an entry of root or `owner` on the way);
// otherwise nothing, with *reason saying which part fails and why. Load the
// real path returned, not `path`: no one else can change what it names.
std::optional<std::string> TrustedFilePath(const std::string& path, uid_t owner,
                                           std::string* reason);

}  // namespace zarn::platform
