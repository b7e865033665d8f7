// Appends to uninstall containers: the input gives the existing file and the
// member; every member appended must read back as it went in, and the header
// must hold the MD5 of the file taken over "0" digits.
#include "fuzzsupport.h"
#include "packages/yilpackage.h"
#include "platform/core/error.h"

#include <QCryptographicHash>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    using namespace fuzzsupport;
    if (size < 2)
        return 0;
    const size_t split = std::min<size_t>(size - 1, data[0] * 4u);
    const QByteArray existing = bytes(data + 1, split);
    const QByteArray member = bytes(data + 1 + split, size - 1 - split);
    const QString path = scratch(QStringLiteral("container.yil"));
    QFile::remove(path);
    if (!existing.isEmpty())
        writeFile(path, existing);

    ContainerWriter writer(path);
    const QString first = writer.addData(member, QStringLiteral("backup.dat"));
    const QString second = writer.addData(member.left(member.size() / 2), QStringLiteral("backup.dat"));
    check(first != second, "two appends of one name share a member name");

    QFile file(path);
    check(file.open(QIODevice::ReadOnly), "container missing");
    QByteArray whole = file.readAll();
    const QByteArray digits = whole.mid(4, 32);
    whole.replace(4, 32, QByteArray(32, '0'));
    check(whole.startsWith("yilm"), "no container magic");
    check(QCryptographicHash::hash(whole, QCryptographicHash::Md5).toHex().toUpper() == digits,
          "header digest does not match the file");

    const ContainerReader reader(path);
    check(reader.read(first) == member, "first member does not read back");
    check(reader.read(second) == member.left(member.size() / 2), "second member does not read back");
    return 0;
}
