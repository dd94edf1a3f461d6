// The engine's one process-wide lock. Batch processing of items and the disk search of files to add hold it
// for their whole run, event handlers included; the owning thread may enter it again.
#pragma once

#include <mutex>

namespace pandrel {

std::recursive_mutex& ZFCriticalSection();
void EnterZFCriticalSection();
void LeaveZFCriticalSection();

// Holds the lock for a scope.
class TZFCriticalSectionLock {
public:
    TZFCriticalSectionLock() { EnterZFCriticalSection(); }
    ~TZFCriticalSectionLock() { LeaveZFCriticalSection(); }
    TZFCriticalSectionLock(const TZFCriticalSectionLock&) = delete;
    TZFCriticalSectionLock& operator=(const TZFCriticalSectionLock&) = delete;
};

}  // namespace pandrel
