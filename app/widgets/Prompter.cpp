// Shared helpers of the prompter interface.
#include "app/widgets/Prompter.h"

namespace pandrel::app {

// Titled as every other error box of the program.
void TPrompter::ShowError(const QString& text) { MessageBox({QStringLiteral("Error"), text, TMsgIcon::Error, mbOK}); }

}  // namespace pandrel::app
