// The process-wide lock of the engine.
#include "archive/ZFCriticalSection.h"

namespace pandrel {

std::recursive_mutex& ZFCriticalSection() {
    static std::recursive_mutex lock;  // made on first use, so it exists before any engine operation runs
    return lock;
}

void EnterZFCriticalSection() { ZFCriticalSection().lock(); }
void LeaveZFCriticalSection() { ZFCriticalSection().unlock(); }

}  // namespace pandrel
