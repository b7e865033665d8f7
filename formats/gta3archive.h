#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <functional>

class QIODevice;

// One entry of an IMG archive's directory, as the archive hands it out.
struct TDirEntry
{
    quint32 Offset = 0; // first 2048-byte sector of the entry's data in the .img
    quint32 Size = 0;   // number of sectors the data occupies
    QByteArray Name;    // the 24-byte name field up to its first zero byte
    qint32 Index = 0;   // position of the entry's 32 bytes in the .dir
    quint8 Deleted = 0; // 1 while marked for removal by the next Compact()

    qint64 byteOffset() const;
    qint64 byteLength() const;
};

// How a name given by a caller is compared with the stored entry names.
enum class ImgNameMatch {
    Exact,           // byte for byte
    IgnoreAsciiCase, // only the letters a-z and A-Z fold
};

// A game IMG archive: the .img data file of 2048-byte sectors and the .dir
// of 32-byte entries beside it. Both files stay open (and locked against a
// second archive object) for the object's life; the directory is held in
// memory. Data inside the .img is never moved: added entries are appended,
// removed ones only leave the .dir, so the .img never shrinks.
//
// Every failure throws KoxError: "Cannot open file %s", "Cannot create file
// %s", "Stream read error", "Stream write error" or "List index out of
// bounds (%d)".
class TGTA3Archive
{
public:
    static constexpr qint64 SectorSize = 2048;
    static constexpr qint64 EntrySize = 32;
    static constexpr int NameFieldSize = 24;

    // Opens the existing .img and its .dir (the same name with the extension
    // ".dir", found ignoring ASCII case) for reading and writing.
    explicit TGTA3Archive(const QString &fileName);
    ~TGTA3Archive();
    TGTA3Archive(const TGTA3Archive &) = delete;
    TGTA3Archive &operator=(const TGTA3Archive &) = delete;

    // Entries are addressed by list position, 0 to EntryCount() - 1; entries
    // marked deleted are still counted until Compact().
    int EntryCount() const;
    TDirEntry GetEntry(int index) const;

    // Writes the entry's Size x 2048 bytes to `dest` at its current position.
    // An entry whose sectors reach past the end of the .img throws "Stream
    // read error" before anything is written; an entry of Size 0 writes
    // nothing wherever it points.
    void ExtractToStream(int index, QIODevice &dest);

    // Appends everything `source` yields from its current position, zero
    // filled to a whole sector, as a new last entry named `name` (cut to 24
    // bytes). On failure the .img gets back its former length and the .dir
    // and the list stay as they were.
    void AddFile(const QByteArray &name, QIODevice &source);

    // Gives the entry a new name (cut to 24 bytes) and rewrites its 32 bytes
    // of the .dir at once.
    void RenameEntry(int index, const QByteArray &newName);

    // Marks the entry for removal by the next Compact(); writes nothing.
    void MarkDeleted(int index);

    // Drops every entry marked deleted and rewrites the .dir without them,
    // through a temporary file beside it and a rename; the later entries
    // move up and get their new positions as Index.
    void Compact();

    // Conveniences for the archive commands.

    // The last / every list position whose name equals `name`, passing over
    // entries marked deleted; the whole of `name` is compared, so a name
    // longer than 24 bytes never matches. lastIndexOf gives -1 when none.
    int lastIndexOf(const QByteArray &name, ImgNameMatch match) const;
    QList<int> indexesOf(const QByteArray &name, ImgNameMatch match) const;

    // AddFile() from the file at `path`, under the given entry name.
    void addFileFromPath(const QByteArray &name, const QString &path);

    // ExtractToStream() into a new file at `path`, replacing any file there;
    // on failure an existing file is left as it was and no new one appears.
    void extractToFile(int index, const QString &path);

    // MarkDeleted() and Compact() of one entry.
    void removeEntry(int index);

    QString imgPath() const { return m_img.fileName(); }
    QString dirPath() const { return m_dir.fileName(); }

    // The .dir that belongs to an .img path: an existing file of the name
    // with ".dir" in place of the extension, found ignoring ASCII case, else
    // that name as it is.
    static QString dirPathFor(const QString &imgPath);

private:
    void checkIndex(int index) const;
    // Hands the entry's bytes to `sink` in pieces.
    void copyEntry(int index, const std::function<void(const char *, qint64)> &sink);
    const char *entryBytes(int index) const { return m_entries.constData() + index * EntrySize; }

    QFile m_img;
    QFile m_dir;
    // The .dir's whole entries as they stand in the file, so that positions
    // in the list are positions in the file and bytes after a name's zero
    // survive a rewrite; and one flag per entry for the next Compact().
    QByteArray m_entries;
    QList<bool> m_deleted;
};
