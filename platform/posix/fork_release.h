// Locks that belong to the process that took them, not to its forks. A lock
// on an open file description (flock, open-file-description locks) is shared
// by every process that inherited a descriptor of it and lasts until the last
// of them lets go: a worker forked from an application (Python's
// multiprocessing) would keep the application's camera published after the
// application was killed. In each child forked from a process, the
// descriptors named here are pointed at an anonymous file instead, which lets
// go of the description while the number stays valid for the child's own
// later close. A shared mapping holds its file's description too: its view
// is let go of the same way (platform/shared_memory.h).
#pragma once

namespace zarn::platform {

// Lets go of `fd`'s description in children forked from now on. A handful of
// descriptors can be named at a time (a camera's record and its channel's
// claim); one beyond that stays with the children.
void DropInForkedChildren(int fd);

// Stops doing so for `fd`: to be called before it is closed.
void KeepInForkedChildren(int fd);

}  // namespace zarn::platform
