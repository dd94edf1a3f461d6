// Shared helpers of the prompter interface.
#include "app/widgets/Prompter.h"

#include "app/widgets/ProductName.h"

namespace pandrel::app {

void TPrompter::ShowError(const QString& text) {
    MessageBox({ProductName, text, TMsgIcon::Error, mbOK});
}

}  // namespace pandrel::app
