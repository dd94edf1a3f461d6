// The deleting and updating steps of batch processing, which need the archive writer. Until it is built they
// refuse plainly instead of pretending to have changed the archive.
#include "archive/ZFBaseArchiver.h"
#include "base/Error.h"

namespace pandrel {

void TZFBaseArchiver::DeleteTaggedItem(std::int32_t, const std::string& name, const std::string&) {
    throw EPandrelError("Deleting items needs the archive writer, which this build does not have: \"" + name + "\"");
}

void TZFBaseArchiver::UpdateTaggedItem(std::int32_t, const std::string& name, const std::string&) {
    throw EPandrelError("Updating items needs the archive writer, which this build does not have: \"" + name + "\"");
}

}  // namespace pandrel
