/*
 * Builds the command table from the families listed in installer/commandfamilies.h, whose macro is
 * expanded twice: once to declare each registerXxxCommands function, once inside all() to call
 * them all on a registry built on first use. Also holds helpers the handlers share.
 */
#include "installer/commandhandlers.h"

#define KOX_COMMAND_FAMILY(family) void register##family##Commands(CommandRegistry &registry);
#include "installer/commandfamilies.h"
#undef KOX_COMMAND_FAMILY

void CommandRegistry::add(const QString &name, int paramCount, CommandHandler install,
                          CommandHandler uninstall, bool reportsEntries, bool defersChanges)
{
    // insert replaces an entry of the same name, so a family registered later wins; find matches
    // the name exactly.
    m_handlers.insert(name, CommandHandlers{paramCount, reportsEntries, defersChanges, std::move(install),
                                            std::move(uninstall)});
}

const CommandHandlers *CommandRegistry::find(const QString &name) const
{
    const auto it = m_handlers.constFind(name);
    return it == m_handlers.constEnd() ? nullptr : &it.value();
}

const CommandRegistry &CommandRegistry::all()
{
    // A function-local static, so the table is built once, on the first call, with thread-safe
    // initialisation.
    static const CommandRegistry registry = [] {
        CommandRegistry built;
#define KOX_COMMAND_FAMILY(family) register##family##Commands(built);
#include "installer/commandfamilies.h"
#undef KOX_COMMAND_FAMILY
        return built;
    }();
    return registry;
}

bool scratchNameRefused(CommandContext &context, const QString &name)
{
    QString path = name;
    path.replace(u'\\', u'/');
    int depth = 0;
    for (const QString &part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        // Example: "a/../../x" gives depths 1, 0, -1 and is refused at the second "..", while
        // "a/.." ends at 0 and passes.
        depth += part == u".." ? -1 : 1;
        if (depth < 0) {
            context.log(QStringLiteral("ERROR - Name refused, it leads outside the temporary folder - ") +
                        name);
            return true;
        }
    }
    return false;
}

QString traceLine(const QString &name, const QStringList &arguments)
{
    // Example: "f" with {"a", "b"} gives "f( a, b );".
    return name + QStringLiteral("( ") + arguments.join(QStringLiteral(", ")) + QStringLiteral(" );");
}

void logMissingSource(CommandContext &context, const QString &memberName)
{
    context.log((context.installing()
                     ? QStringLiteral("ERROR - File not found in package - ")
                     : QStringLiteral("ERROR - Backup not found in uninstall container - ")) +
                memberName);
}
