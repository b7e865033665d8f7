// Command scripts (the install and uninstall documents) over any bytes.
#include "fuzzsupport.h"
#include "installer/script.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const Tscript script = ParseCommandScript(fuzzsupport::bytes(data, size));
    fuzzsupport::check(script.CommandCount == script.Commands.size(), "command count differs from the list");
    // Names outside the table are kept (the drivers pass over them) with no parameters.
    for (const Tcommand &command : script.Commands) {
        fuzzsupport::check(command.Params.size() == CommandParamCount(command.Name), "wrong parameter count");
    }
    return 0;
}
