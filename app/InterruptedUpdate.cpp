// The one check the windows make before a zip file leaves its name.
#include "app/InterruptedUpdate.h"

#include "app/ZipImageReading.h"
#include "archive/ZipArchiver.h"

namespace pandrel::app {

QString PutBackInterruptedUpdate(const QString& file) {
    TZipArchiver zip;
    zip.SetFileName(ToEngine(file));
    try {
        zip.RestoreInterruptedUpdate();
        return {};
    } catch (const std::exception& e) {
        return FromEngine(ZFErrorText(e));
    }
}

}  // namespace pandrel::app
