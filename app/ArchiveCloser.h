// Closes an archive component however the steps that use it end.
#pragma once

#include "archive/ZipArchiver.h"

namespace pandrel::app {

// Closing commits what is pending and never raises for that, so it may run while an exception unwinds.
class TArchiveCloser {
public:
    explicit TArchiveCloser(TZFBaseArchiver& zip) : FZip(zip) {}
    ~TArchiveCloser() { FZip.CloseArchive(); }
    TArchiveCloser(const TArchiveCloser&) = delete;
    TArchiveCloser& operator=(const TArchiveCloser&) = delete;

private:
    TZFBaseArchiver& FZip;
};

}  // namespace pandrel::app
