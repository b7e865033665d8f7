// The command families of the install engine, one line each:
// KOX_COMMAND_FAMILY(Xxx) calls registerXxxCommands(CommandRegistry &),
// defined in installer/commands_<family>.cpp. Keep a blank line between
// entries so that families added side by side merge cleanly.

KOX_COMMAND_FAMILY(File)

KOX_COMMAND_FAMILY(Img)

KOX_COMMAND_FAMILY(Col)

KOX_COMMAND_FAMILY(Gxt)

KOX_COMMAND_FAMILY(Car)

KOX_COMMAND_FAMILY(Config)
