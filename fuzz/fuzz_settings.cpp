// The settings file: any bytes as KOX.conf, every value read as each kind,
// then one value written and read back.
#include "fuzzsupport.h"
#include "platform/core/error.h"
#include "platform/core/settingsstore.h"

#include <QFileInfo>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    // A folder of its own per input: settings files are cached by path.
    static int run = 0;
    // Each call takes the next number, so inputs land in config0, config1 and so on, and no cached
    // file from an earlier input is reused.
    const QString home = scratch(QStringLiteral("config%1").arg(run++));
    // The KOX subfolder must exist before writeFile, which aborts when it cannot open the file.
    QDir().mkpath(home + QStringLiteral("/KOX"));
    qputenv("XDG_CONFIG_HOME", home.toUtf8());
    writeFile(SettingsStore::filePath(), bytes(data, size));
    {
        SettingsStore store;
        check(store.keyExists(), "existing settings file not found");
        // The loop reads each key by the kind the store reports. A malformed value may throw
        // KoxError, which is swallowed here; "x" is not in the seed file, so it covers the Missing
        // case.
        for (const char *name : {"GTA Path", "Proxy", "Nick", "Port", "x"}) {
            const QString key = QString::fromLatin1(name);
            try {
                switch (store.kind(key)) {
                case SettingsStore::Kind::String:
                    store.readString(key);
                    break;
                case SettingsStore::Kind::Integer:
                    store.readInteger(key);
                    break;
                case SettingsStore::Kind::Binary:
                    store.readBinary(key);
                    break;
                case SettingsStore::Kind::Missing:
                    break;
                }
            } catch (const KoxError &) {
            }
        }
        // Latin-1 maps each byte to one character, so the text has exactly size characters, NUL
        // and control bytes included.
        const QString text = QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size));
        store.writeString(QStringLiteral("Fuzz"), text);
        check(store.readString(QStringLiteral("Fuzz")) == text, "a written string does not read back");
    }
    // The first store was destroyed at the end of the block, so this fresh store must find the
    // string in the file.
    const SettingsStore reopened;
    check(reopened.readString(QStringLiteral("Fuzz")) ==
              QString::fromLatin1(reinterpret_cast<const char *>(data), qsizetype(size)),
          "a written string does not survive the file");
    // The per-input folder is removed, so folders do not pile up in the scratch space over a long
    // run.
    QDir(home).removeRecursively();
    return 0;
}
